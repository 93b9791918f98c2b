/*
 * Owns the one PortState that callers share by reference and tests reset.
 */
#include "port/port_state.h"

#include "channel/connection_state.h"
#include "text/default_code_page.h"

namespace orvix::port {

namespace {
PortState port_state;
}  // namespace

PortState& State() { return port_state; }

void ResetStateForTesting() {
  // Overwritten in place, so references from State() stay valid.
  port_state = PortState{};
  channel::ResetConnectionForTesting();
  text::ResetDefaultCodePageForTesting();
}

}  // namespace orvix::port
