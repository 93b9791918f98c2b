// The simulated device's virtual clock: scheduled host work, waits that
// end when a scheduled action satisfies them, Sleep and host scopes.
#include "platform/sim/sim_device.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvix::platform {

// Scopes nest: the depth is a counter, so calls remain host calls until the outermost scope ends,
// and each scope puts back the last error it found.
SimDevice::HostScope::HostScope(SimDevice& device) : device_(device), savedError_(device.lastError_) {
  ++device_.hostDepth_;
}

SimDevice::HostScope::~HostScope() {
  --device_.hostDepth_;
  device_.lastError_ = savedError_;
}

void SimDevice::After(uint64_t delayMs, std::function<void()> action) {
  scheduled_.push_back(ScheduledAction{now_ + delayMs, scheduleOrder_++, std::move(action)});
}

bool SimDevice::RunNextAction(uint64_t until) {
  auto next = std::min_element(scheduled_.begin(), scheduled_.end(), [](const auto& a, const auto& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  if (next == scheduled_.end() || next->due > until) return false;
  // An action that itself advances the clock can leave others overdue; max keeps time from running
  // backwards when they run.
  now_ = std::max(now_, next->due);
  // Moved out and erased before it runs, because the action may call After, which can reallocate
  // scheduled_ and invalidate the iterator.
  std::function<void()> action = std::move(next->action);
  scheduled_.erase(next);
  HostScope scope(*this);
  action();
  return true;
}

void SimDevice::RunDueActions(uint64_t until) {
  while (RunNextAction(until)) {
  }
  now_ = std::max(now_, until);
}

void SimDevice::Advance(uint64_t ms) { RunDueActions(now_ + ms); }

bool SimDevice::WaitFor(DWORD timeoutMs, const std::function<bool()>& ready) {
  const bool infinite = timeoutMs == INFINITE;
  const uint64_t deadline = infinite ? UINT64_MAX : now_ + timeoutMs;
  for (;;) {
    // Tested before any action runs, so a time-out of 0 still succeeds when the condition already
    // holds. With now_ at 1000 and a time-out of 500, an action due at 1200 that satisfies it ends
    // the wait at 1200.
    if (ready()) return true;
    if (!RunNextAction(deadline)) break;
  }
  if (infinite) {
    ++deadlocks_;
  } else {
    now_ = deadline;
  }
  return false;
}

void SimDevice::Sleep(DWORD milliseconds) {
  Begin("Sleep", std::to_string(milliseconds));  // never fails, leaves the last error alone
  if (milliseconds == INFINITE) {
    ++deadlocks_;
    return;
  }
  RunDueActions(now_ + milliseconds);
}

}  // namespace orvix::platform
