// The export layer's own module-wide state: the host executable's path
// from the registry, which OrvixPort_Init starts the host with. The rest of
// what the port knows of the host lives where it is used: the connection
// in channel::Connection() (channel/connection_state.h), the default code
// page in text::DefaultCodePage() (text/default_code_page.h). One instance
// per process, created with the library, never released; its fields start
// at their load-time values. Unguarded: callers serialise.
#ifndef ORVIXPORT_PORT_PORT_STATE_H_
#define ORVIXPORT_PORT_PORT_STATE_H_

#include "channel/connection_state.h"

namespace orvix::port {

// The path and the directory cut from it have the same room.
inline constexpr int kExePathUnits = channel::kExeDirUnits;  // including the terminating zero

struct PortState {
  char16_t exePath[kExePathUnits] = {};  // from the registry value Path_EXE
};

// The process-wide state.
PortState& State();

// Puts the port's state, the connection and the default code page back to
// their load-time values without closing anything. For tests, which run
// many "processes" in one.
void ResetStateForTesting();

}  // namespace orvix::port

#endif  // ORVIXPORT_PORT_PORT_STATE_H_
