// Channel reaching up into the port.
#include "channel/protocol.h"
#include "port/state.h"
