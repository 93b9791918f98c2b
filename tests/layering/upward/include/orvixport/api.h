// A public header that reaches into the port.
#include "port/state.h"
#include <stdint.h>
