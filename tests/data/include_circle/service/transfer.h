#pragma once

#include "service/session.h"
