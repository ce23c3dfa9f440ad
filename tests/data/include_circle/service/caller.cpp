#include "service/transfer.h"
