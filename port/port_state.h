// The module-wide record of the connection to the host application. One
// instance per process, created with the library, never released; its
// fields start at their load-time values. Unguarded: callers serialise.
#ifndef ORVIXPORT_PORT_PORT_STATE_H_
#define ORVIXPORT_PORT_PORT_STATE_H_

#include <cstdint>

#include "platform/device.h"

namespace orvix::port {

inline constexpr int kExePathUnits = 100;  // including the terminating zero

struct PortState {
  platform::HWND hostWindow = nullptr;         // 0 = no host known
  char16_t exePath[kExePathUnits] = {};         // from the registry value Path_EXE
  char16_t exeDir[kExePathUnits] = {};          // exePath up to its last backslash
  platform::HANDLE txQueue = nullptr;           // write end of the current queue pair
  platform::HANDLE rxQueue = nullptr;           // read end of the current queue pair
  platform::HANDLE replyEvent = nullptr;        // event of the shared-file transport
  int32_t queueGeneration = 1;                  // the first pair is generation 2
  bool queueTransport = true;                   // on: message queues; off: shared files
  bool renewPerRequest = true;                  // on: a new queue pair before every request
  bool handshakeActive = false;                 // on during the handshake request only
  int32_t defaultCodePage = 0;                  // 65001 from the first OrvixPort_Init on
};

// The process-wide state.
PortState& State();

// Puts every field back to its load-time value without closing anything.
// For tests, which run many "processes" in one.
void ResetStateForTesting();

}  // namespace orvix::port

#endif  // ORVIXPORT_PORT_PORT_STATE_H_
