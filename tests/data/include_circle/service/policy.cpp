#include "service/policy.h"

#include "service/transfer.h"
