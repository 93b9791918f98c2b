#include "platform/linux/process_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvix::platform::linuxdev {

namespace {

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reads /proc/<pid>/stat into `buffer`; returns the bytes read or -1.
ssize_t ReadStat(pid_t pid, char* buffer, size_t capacity) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total + 1 < capacity) {
    const ssize_t got = read(fd, buffer + total, capacity - 1 - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  close(fd);
  buffer[total] = '\0';
  return static_cast<ssize_t>(total);
}

// Whether the process runs, by kill(2) and the start time.
bool AliveBySignal(pid_t pid, uint64_t startTime) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  bool zombie = false;
  const uint64_t now = ProcessStartTime(pid, &zombie);
  if (zombie) return false;
  // Without /proc the pid alone has to do.
  return now == 0 || startTime == 0 || now == startTime;
}

}  // namespace

uint64_t ProcessStartTime(pid_t pid, bool* zombie) {
  if (zombie != nullptr) *zombie = false;
  char buffer[1024];
  if (ReadStat(pid, buffer, sizeof buffer) <= 0) return 0;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
  // the fields are counted from the last ')'.
  const char* close = std::strrchr(buffer, ')');
  if (close == nullptr) return 0;
  const char* field = close + 1;
  int index = 2;  // the ')' ends field 2
  while (*field != '\0') {
    while (*field == ' ') ++field;
    if (*field == '\0') break;
    ++index;
    if (index == 3 && zombie != nullptr) *zombie = *field == 'Z' || *field == 'X';
    if (index == 22) return std::strtoull(field, nullptr, 10);
    while (*field != ' ' && *field != '\0') ++field;
  }
  return 0;
}

LivenessCache::LivenessCache(size_t records) : entries_(records) {}

LivenessCache::~LivenessCache() {
  for (Entry& entry : entries_) {
    if (entry.pidfd >= 0) close(entry.pidfd);
  }
}

void LivenessCache::Forget(uint32_t record) {
  if (record >= entries_.size()) return;
  Entry& entry = entries_[record];
  if (entry.pidfd >= 0) close(entry.pidfd);
  entry.pidfd = -1;
}

bool LivenessCache::Alive(uint32_t record, uint32_t generation, pid_t pid, uint64_t startTime) {
  if (pid <= 0) return false;
  if (record >= entries_.size()) return AliveBySignal(pid, startTime);
  Entry& entry = entries_[record];
  if (entry.pidfd >= 0 && entry.generation != generation) Forget(record);
  if (entry.pidfd < 0) {
    const int fd = PidfdOpen(pid);
    if (fd < 0) {
      if (errno == ESRCH) return false;
      return AliveBySignal(pid, startTime);
    }
    // The pidfd names whatever process has this pid now: it is ours only
    // when the start time matches.
    bool zombie = false;
    const uint64_t now = ProcessStartTime(pid, &zombie);
    if (zombie || (startTime != 0 && now != 0 && now != startTime)) {
      close(fd);
      return false;
    }
    entry.pidfd = fd;
    entry.generation = generation;
  }
  pollfd poller{entry.pidfd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&poller, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0 && (poller.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    Forget(record);
    return false;
  }
  return true;
}

}  // namespace orvix::platform::linuxdev
