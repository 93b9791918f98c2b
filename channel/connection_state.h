// The module-wide record of the connection to the host application that
// the exchange works with: the host window, the directory of the shared
// files, the current message queue pair and its generation, and the
// transport's switches. One instance per process, created with the library,
// never released; its fields start at their load-time values. The port's
// connection exports fill it in (port/connection.cc). Unguarded: callers
// serialise.
#ifndef ORVIXPORT_CHANNEL_CONNECTION_STATE_H_
#define ORVIXPORT_CHANNEL_CONNECTION_STATE_H_

#include <cstdint>

#include "platform/device.h"

namespace orvix::channel {

inline constexpr int kExeDirUnits = 100;  // including the terminating zero

struct ConnectionState {
  platform::HWND hostWindow = nullptr;   // 0 = no host known
  char16_t exeDir[kExeDirUnits] = {};    // the host executable's directory: where the shared files are
  platform::HANDLE txQueue = nullptr;    // write end of the current queue pair
  platform::HANDLE rxQueue = nullptr;    // read end of the current queue pair
  platform::HANDLE replyEvent = nullptr; // event of the shared-file transport
  int32_t queueGeneration = 1;           // the first pair is generation 2
  bool queueTransport = true;            // on: message queues; off: shared files
  bool renewPerRequest = true;           // on: a new queue pair before every request
  bool handshakeActive = false;          // on during the handshake request only
};

// The process-wide connection.
ConnectionState& Connection();

// Puts every field back to its load-time value without closing anything.
// For tests, which run many "processes" in one.
void ResetConnectionForTesting();

}  // namespace orvix::channel

#endif  // ORVIXPORT_CHANNEL_CONNECTION_STATE_H_
