// Being asked to stop from outside, the same on POSIX and on Windows:
// SIGTERM and SIGINT there, Ctrl+C, Ctrl+Break and the closing of the
// console here. The callback runs in a signal handler (POSIX) or on a
// thread of the system's (Windows), so it may only do what is safe there:
// set atomics and wake a waiting loop.
#ifndef ORVIXPORT_TOOLS_COMMON_STOP_REQUEST_H_
#define ORVIXPORT_TOOLS_COMMON_STOP_REQUEST_H_

namespace orvix::tools {

// Calls `onStop` on each request to stop, instead of the default ending;
// nullptr restores the default.
void CallOnStopRequest(void (*onStop)());

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_STOP_REQUEST_H_
