// Device paths on the device's file system root.
//
// A device path is absolute and uses backslashes:
// "\Program Files\Orvix\orvix.exe" names root/Program Files/Orvix/orvix.exe
// below the device's `root` folder. Forward slashes separate parts as
// well; empty parts and "." are dropped; ".." goes up one part. Refused, never followed:
//   - a path that would leave the root ("\..\x", "\a\..\..\x"),
//   - an absolute host path (one that starts with '/'),
//   - a symbolic link that leads out of the root (on kernels without
//     openat2 every symbolic link is refused),
// each with ERROR_ACCESS_DENIED. An empty path, one that does not start
// with a backslash, or a drive letter ("C:") is ERROR_PATH_NOT_FOUND; text
// that is not valid UTF-16 is ERROR_INVALID_NAME. Names compare as the host
// file system does (case matters).
#ifndef ORVIXPORT_PLATFORM_LINUX_PATH_MAPPING_H_
#define ORVIXPORT_PLATFORM_LINUX_PATH_MAPPING_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/device.h"

namespace orvix::platform::linuxdev {

inline constexpr DWORD ERROR_INVALID_NAME_ = 123;
inline constexpr DWORD ERROR_FILE_EXISTS_ = 80;

// The path below the root ("Program Files/Orvix/orvix.exe"; "" for the root
// itself), or false with the device error.
bool MapDevicePath(std::u16string_view devicePath, std::string* relative, DWORD* error);

enum class Resolution {
  kBeneath,  // openat2(RESOLVE_BENEATH) where the kernel has it
  kWalk,     // part by part with O_NOFOLLOW: no symbolic link at all
};

// The resolution this kernel supports.
Resolution DefaultResolution();

// Opens `relative` (from MapDevicePath) below the folder `rootFd` with the
// open(2) flags and mode, refusing every way out of it. Returns the file
// descriptor, or -1 with the device error: ERROR_FILE_NOT_FOUND (no such
// file), ERROR_PATH_NOT_FOUND (a folder on the way is missing),
// ERROR_ACCESS_DENIED (an escape, a link where none is allowed, no
// permission), ERROR_FILE_EXISTS (O_EXCL), or another mapped errno.
int OpenBeneath(int rootFd, const std::string& relative, int flags, mode_t mode, DWORD* error,
                Resolution resolution = DefaultResolution());

// The device error for an errno of a file operation.
DWORD DeviceErrorOfErrno(int error);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_PATH_MAPPING_H_
