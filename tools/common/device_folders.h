// Whether this system's devices are folders: the Linux device is one (any
// number of them, chosen by path or ORVIX_DEVICE); on Windows the device is
// the system itself, its registry and its windows, and has no folder.
#ifndef ORVIXPORT_TOOLS_COMMON_DEVICE_FOLDERS_H_
#define ORVIXPORT_TOOLS_COMMON_DEVICE_FOLDERS_H_

namespace orvix::tools {

#ifdef _WIN32
inline constexpr bool kDevicesAreFolders = false;
#else
inline constexpr bool kDevicesAreFolders = true;
#endif

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_DEVICE_FOLDERS_H_
