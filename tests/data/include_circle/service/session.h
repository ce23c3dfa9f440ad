#pragma once

#include "service/policy.h"
