// Waiting across processes on a word of the shared arena.
//
// A waiter reads an object's `seq` word while holding the arena lock, drops
// the lock and sleeps in FutexWait until the word differs from what it read
// (or the time-out passes); whoever changes the object bumps the word with
// Notify while holding the lock. A change between the unlock and the sleep
// makes FutexWait return at once, so no wake-up is lost. Waiters count
// themselves in the object's `waiters` field, so a change nobody waits for
// costs no system call; a miscounted waiter (one that died) only costs a
// spare wake-up, and every wait is cut into short slices anyway. A waiter
// that dies leaves nothing else behind (unlike a process-shared condition variable,
// whose signaller can end up waiting for a killed waiter).
#ifndef ORVIXPORT_PLATFORM_LINUX_FUTEX_H_
#define ORVIXPORT_PLATFORM_LINUX_FUTEX_H_

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace orvix::platform::linuxdev {

inline uint32_t LoadSeq(uint32_t& word) { return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire); }

// Bumps the word (the lock is held) and, when anybody may be sleeping on
// it, wakes every process that is.
inline void Notify(uint32_t& word, uint32_t waiters) {
  std::atomic_ref<uint32_t>(word).fetch_add(1, std::memory_order_acq_rel);
  if (waiters > 0) syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while the word equals `seen`, for at most `us` microseconds.
inline void FutexWait(uint32_t& word, uint32_t seen, uint64_t us) {
  timespec timeout{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  syscall(SYS_futex, &word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

// Microseconds of CLOCK_MONOTONIC.
inline uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_FUTEX_H_
