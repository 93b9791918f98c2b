#include "platform/device.h"
#include "channel/protocol.h"
