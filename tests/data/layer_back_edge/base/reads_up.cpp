// A lower layer reaching up: the layer check must name this include.
#include "service/http_session.h"
#include "base/text.h"
