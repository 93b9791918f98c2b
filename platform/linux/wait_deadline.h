// The end of a wait with the device's time-outs (milliseconds; 0 never
// waits, INFINITE never ends), and the periodic checks made while waiting.
#ifndef ORVIXPORT_PLATFORM_LINUX_WAIT_DEADLINE_H_
#define ORVIXPORT_PLATFORM_LINUX_WAIT_DEADLINE_H_

#include <algorithm>
#include <cstdint>

#include "platform/device.h"
#include "platform/linux/futex.h"

namespace orvix::platform::linuxdev {

class WaitDeadline {
 public:
  explicit WaitDeadline(DWORD timeoutMs)
      : infinite_(timeoutMs == INFINITE), end_(MonotonicUs() + uint64_t{timeoutMs} * 1000u), nextCheck_(0) {}

  bool infinite() const { return infinite_; }
  bool Expired() const { return !infinite_ && MonotonicUs() >= end_; }
  // Microseconds until the deadline (0 when passed; a day when infinite).
  uint64_t RemainingUs() const {
    if (infinite_) return uint64_t{86400} * 1000000u;
    const uint64_t now = MonotonicUs();
    return now >= end_ ? 0 : end_ - now;
  }
  // The next sleep: at most `sliceMs`, never past the deadline.
  uint64_t SliceUs(uint32_t sliceMs) const { return std::min<uint64_t>(uint64_t{sliceMs} * 1000u, RemainingUs()); }
  // True at the first call and then once every `periodMs`.
  bool Due(uint32_t periodMs) {
    const uint64_t now = MonotonicUs();
    if (now < nextCheck_) return false;
    nextCheck_ = now + uint64_t{periodMs} * 1000u;
    return true;
  }

 private:
  bool infinite_;
  uint64_t end_;
  uint64_t nextCheck_;
};

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_WAIT_DEADLINE_H_
