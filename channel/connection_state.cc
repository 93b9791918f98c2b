/*
 * Keeps one static record; a reset overwrites it in place, so references already handed out stay
 * valid.
 */
#include "channel/connection_state.h"

namespace orvix::channel {

namespace {
ConnectionState connection_state;
}  // namespace

ConnectionState& Connection() { return connection_state; }

void ResetConnectionForTesting() { connection_state = ConnectionState{}; }

}  // namespace orvix::channel
