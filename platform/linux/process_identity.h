// Which process a pid names, and whether it still runs.
//
// A process is identified by its pid and its start time (field 22 of
// /proc/<pid>/stat, clock ticks after boot), so a recycled pid is never
// mistaken for the process that held it before. A zombie counts as gone.
//
// LivenessCache answers "does this recorded process still run?" in about a
// microsecond after the first question about it: it keeps a pidfd per
// process record (pidfd_open, verified against the start time once) and
// polls it; without pidfds it falls back to kill(pid, 0) plus the start time
// on every question.
#ifndef ORVIXPORT_PLATFORM_LINUX_PROCESS_IDENTITY_H_
#define ORVIXPORT_PLATFORM_LINUX_PROCESS_IDENTITY_H_

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace orvix::platform::linuxdev {

// The start time of `pid`, or 0 when it cannot be read. *zombie (optional)
// tells whether the process has exited but not been reaped.
uint64_t ProcessStartTime(pid_t pid, bool* zombie = nullptr);

class LivenessCache {
 public:
  explicit LivenessCache(size_t records);
  ~LivenessCache();
  LivenessCache(const LivenessCache&) = delete;
  LivenessCache& operator=(const LivenessCache&) = delete;

  // Whether the process of record `record` (in its `generation`) with this
  // pid and start time (0: unknown) still runs. Not thread-safe: callers
  // serialise (the arena lock does).
  bool Alive(uint32_t record, uint32_t generation, pid_t pid, uint64_t startTime);
  // Forgets what is known about one record (it was freed).
  void Forget(uint32_t record);

 private:
  struct Entry {
    uint32_t generation = 0;
    int pidfd = -1;
  };
  std::vector<Entry> entries_;
};

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_PROCESS_IDENTITY_H_
