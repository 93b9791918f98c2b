#include "port/state.h"
#include "tests/helper.h"
