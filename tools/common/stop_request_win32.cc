/*
 * Keeps the callback in an atomic slot that a console control handler reads on each event.
 */
#include <windows.h>

#include <atomic>

#include "tools/common/stop_request.h"

namespace orvix::tools {
namespace {

std::atomic<void (*)()> g_onStop{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      void (*onStop)() = g_onStop.load();
      // FALSE passes the event on to the next handler, in the end the default one, which ends the
      // process.
      if (onStop == nullptr) return FALSE;
      onStop();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void CallOnStopRequest(void (*onStop)()) {
  g_onStop.store(onStop);
  SetConsoleCtrlHandler(OnConsoleControl, onStop != nullptr ? TRUE : FALSE);
}

}  // namespace orvix::tools
