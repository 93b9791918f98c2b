// Port: its own, the public header and every layer below are fine.
#include "port/state.h"
#include "orvixport/api.h"
#include "channel/protocol.h"
#include "text/strings.h"
#include "platform/device.h"
#include <vector>
