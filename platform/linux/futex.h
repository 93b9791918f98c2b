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
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// Brief spinning before a sleep. The other side of an exchange usually
// answers within microseconds (the host reads the request right after the
// caller wrote it, the caller takes the reply right after the host wrote
// it), while a sleep and the wake-up of another processor cost tens of
// microseconds. So a waiter, and a process finding the arena lock taken,
// first watch for up to kSpinUs, and only then sleep. Only where there is a
// processor to spare: on a single one, spinning would only delay the
// process being waited for.
inline constexpr uint64_t kSpinUs = 40;

inline bool SpinningPays() {
  static const bool pays = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return pays;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Watches the word while it equals `seen`, for at most kSpinUs (and at most
// `us`). True when it changed; otherwise *spentUs says how long it watched.
inline bool SpinWhileEqual(uint32_t& word, uint32_t seen, uint64_t us, uint64_t* spentUs) {
  *spentUs = 0;
  if (!SpinningPays()) return false;
  const uint64_t start = MonotonicUs();
  const uint64_t limit = us < kSpinUs ? us : kSpinUs;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (LoadSeq(word) != seen) return true;
      CpuRelax();
    }
    *spentUs = MonotonicUs() - start;
    if (*spentUs >= limit) return false;
  }
}

// What is left of a wait of `us` microseconds once `spentUs` of it went
// into SpinWhileEqual. A spinner that the scheduler put aside can come back
// having spent more than the whole wait: nothing is left then (us - spentUs
// would wrap around to a sleep of thousands of centuries).
inline uint64_t LeftAfterSpin(uint64_t us, uint64_t spentUs) { return spentUs >= us ? 0 : us - spentUs; }

// pthread_mutex_trylock, tried again for up to kSpinUs while it answers
// EBUSY; its last answer.
inline int SpinTryLock(pthread_mutex_t* mutex) {
  int status = pthread_mutex_trylock(mutex);
  if (status != EBUSY || !SpinningPays()) return status;
  const uint64_t end = MonotonicUs() + kSpinUs;
  do {
    for (int k = 0; k < 32; ++k) CpuRelax();
    status = pthread_mutex_trylock(mutex);
  } while (status == EBUSY && MonotonicUs() < end);
  return status;
}

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_FUTEX_H_
