// The top layer may include everything below it and its partner folder.
#include "cli/tables.h"
#include "service/export.h"
#include <curl/curl.h>
