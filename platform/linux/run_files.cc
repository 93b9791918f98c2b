#include "platform/linux/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvix::platform::linuxdev {

namespace {

constexpr int kAttempts = 4;  // another process of this user may race us

// Removes what is under the name: a file of any kind, or an empty folder.
void Remove(int runFd, const char* name) {
  if (unlinkat(runFd, name, 0) != 0 && errno == EISDIR) unlinkat(runFd, name, AT_REMOVEDIR);
}

int Blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int CreateExclusive(int runFd, const char* name, int access) {
  return openat(runFd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

}  // namespace

int CreateFreshRunFile(int runFd, const char* name, int access) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Remove(runFd, name);
    const int fd = CreateExclusive(runFd, name, access);
    if (fd >= 0) return Blocking(fd);
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

int OpenRunFile(int runFd, const char* name, int access, bool* created) {
  *created = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = openat(runFd, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat info {};
      if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1) {
        if ((info.st_mode & 077) != 0) fchmod(fd, 0600);
        return Blocking(fd);
      }
      close(fd);
      Remove(runFd, name);  // not a plain file of this user's own
    } else if (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == EACCES || errno == EWOULDBLOCK ||
               errno == ENOTDIR) {
      Remove(runFd, name);  // a link, a FIFO nobody reads, a folder, a file this user may not open
    } else if (errno != ENOENT) {
      return -1;
    }
    const int fresh = CreateExclusive(runFd, name, access);
    if (fresh >= 0) {
      *created = true;
      return Blocking(fresh);
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace orvix::platform::linuxdev
