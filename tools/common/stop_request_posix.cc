/*
 * Keeps the callback in one atomic slot, which a handler shared by SIGTERM and SIGINT reads.
 */
#include <signal.h>

#include <atomic>

#include "tools/common/stop_request.h"

namespace orvix::tools {
namespace {

std::atomic<void (*)()> g_onStop{nullptr};

extern "C" void OnStopSignal(int) {
  void (*onStop)() = g_onStop.load();
  if (onStop != nullptr) onStop();
}

}  // namespace

void CallOnStopRequest(void (*onStop)()) {
  // Stored before the handler is installed, so that even the first signal finds it.
  g_onStop.store(onStop);
  struct sigaction action {};
  action.sa_handler = onStop != nullptr ? OnStopSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace orvix::tools
