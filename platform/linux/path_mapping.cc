/*
 * Turns device paths into host paths relative to a root folder, and opens those without leaving
 * it. MapDevicePath works on text alone and settles ".." before the file system is touched;
 * OpenBeneath then takes its result and lets the kernel confine the lookup, or walks it folder by
 * folder when openat2 is not there. The two ways share one process-wide flag that remembers a
 * missing openat2. Failures come back as device errors, mostly through DeviceErrorOfErrno.
 */
#include "platform/linux/path_mapping.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/strict_utf.h"

namespace orvix::platform::linuxdev {

namespace {

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

// Goes from false to true at the first ENOSYS and is never reset. Relaxed order is enough because
// the flag guards no other data.
std::atomic<bool> openat2Missing{false};

int OpenAt2(int dirFd, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL on a nonzero mode without O_CREAT, where open would ignore it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  // Links that stay below dirFd are still followed; a lookup that would leave it fails with EXDEV.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(syscall(SYS_openat2, dirFd, path, &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::vector<std::string> Parts(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string::npos ? relative.size() : slash;
    if (end > start) parts.push_back(relative.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Expects `relative` without "..", as MapDevicePath leaves it: O_NOFOLLOW does not stop openat
// from climbing to a parent. `rootFd` stays the caller's; every folder opened on the way is closed
// here.
int OpenByWalk(int rootFd, const std::string& relative, int flags, mode_t mode, DWORD* error) {
  const std::vector<std::string> parts = Parts(relative);
  if (parts.empty()) {
    const int fd = openat(rootFd, ".", flags | O_CLOEXEC, mode);
    if (fd < 0) *error = DeviceErrorOfErrno(errno);
    return fd;
  }
  int current = rootFd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved because fstatat may overwrite errno. With O_DIRECTORY a link fails with ENOTDIR just
      // as a plain file does, so only the extra look tells the two apart.
      const int cause = errno;
      struct stat info {};
      if (fstatat(current, parts[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        *error = ERROR_ACCESS_DENIED;  // no link is followed on this path
      } else if (cause == ENOENT || cause == ENOTDIR) {
        *error = ERROR_PATH_NOT_FOUND;
      } else {
        *error = DeviceErrorOfErrno(cause);
      }
      if (current != rootFd) close(current);
      return -1;
    }
    if (current != rootFd) close(current);
    current = next;
  }
  int fd;
  do {
    fd = openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  // errno has to be read before the close below, which may change it.
  if (fd < 0) *error = errno == ELOOP ? ERROR_ACCESS_DENIED : DeviceErrorOfErrno(errno);
  if (current != rootFd) close(current);
  return fd;
}

}  // namespace

DWORD DeviceErrorOfErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // EXDEV is how openat2 reports an escape, so it counts as a refusal.
    case EXDEV:
    case ELOOP:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS_;
    case ENOSPC:
    case EDQUOT: return 112;  // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

// On failure `relative` stays empty, since it is filled only after every part has passed; on
// success *error is left untouched. "\a\.\b/..\c" yields "a/c", and "\" yields "".
bool MapDevicePath(std::u16string_view devicePath, std::string* relative, DWORD* error) {
  relative->clear();
  if (devicePath.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (devicePath.front() == u'/') {
    *error = ERROR_ACCESS_DENIED;  // a host path, not a device path
    return false;
  }
  if (devicePath.front() != u'\\') {
    *error = ERROR_PATH_NOT_FOUND;  // relative, or a drive letter the device has not
    return false;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= devicePath.size()) {
    size_t end = start;
    while (end < devicePath.size() && devicePath[end] != u'\\' && devicePath[end] != u'/') ++end;
    const std::u16string_view part = devicePath.substr(start, end - start);
    if (part == u"..") {
      if (parts.empty()) {
        *error = ERROR_ACCESS_DENIED;
        return false;
      }
      // Drops the part by name only, so "\link\..\x" becomes "x" wherever link points.
      parts.pop_back();
    } else if (!part.empty() && part != u".") {
      std::string name;
      // A NUL inside a part would cut the string at c_str() and open a different, shorter path.
      if (part.find(u'\0') != std::u16string_view::npos || !Utf16ToUtf8(part, &name)) {
        *error = ERROR_INVALID_NAME_;
        return false;
      }
      parts.push_back(std::move(name));
    }
    if (end >= devicePath.size()) break;
    start = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) relative->push_back('/');
    *relative += parts[i];
  }
  return true;
}

// Evaluated at each OpenBeneath call that names no resolution, so after one ENOSYS such calls go
// straight to the walk.
Resolution DefaultResolution() {
  return openat2Missing.load(std::memory_order_relaxed) ? Resolution::kWalk : Resolution::kBeneath;
}

int OpenBeneath(int rootFd, const std::string& relative, int flags, mode_t mode, DWORD* error,
                Resolution resolution) {
  *error = ERROR_SUCCESS;
  if (resolution == Resolution::kWalk) return OpenByWalk(rootFd, relative, flags, mode, error);
  // An empty path would fail with ENOENT, so "." stands for the root itself.
  const char* path = relative.empty() ? "." : relative.c_str();
  const int fd = OpenAt2(rootFd, path, flags, mode);
  if (fd >= 0) return fd;
  const int cause = errno;
  if (cause == ENOSYS) {
    openat2Missing.store(true, std::memory_order_relaxed);
    return OpenByWalk(rootFd, relative, flags, mode, error);
  }
  if (cause == ENOENT) {
    // Missing file, or missing folder on the way?
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) {
      *error = ERROR_FILE_NOT_FOUND;
    } else {
      // ENOENT alone does not say which part is missing, so the parent is opened as a probe: for
      // "a/b/c" that is "a/b". O_PATH needs no read permission on it.
      const int parent = OpenAt2(rootFd, relative.substr(0, slash).c_str(), O_PATH | O_DIRECTORY, 0);
      *error = parent >= 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      if (parent >= 0) close(parent);
    }
  } else {
    *error = DeviceErrorOfErrno(cause);
  }
  return -1;
}

}  // namespace orvix::platform::linuxdev
