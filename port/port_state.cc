#include "port/port_state.h"

namespace orvix::port {

namespace {
PortState port_state;
}  // namespace

PortState& State() { return port_state; }

void ResetStateForTesting() { port_state = PortState{}; }

}  // namespace orvix::port
