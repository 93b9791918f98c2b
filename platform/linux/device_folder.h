// The device folder on the host: where it is, creating its layout, and the
// descriptors a device works through.
//
//   <device>/            mode 0700 when created here
//   <device>/registry.reg
//   <device>/root/       the device file system
//   <device>/run/        mode 0700, owned by this user (checked; a run
//                        folder open to others is made private again)
//
// A device folder, its registry.reg or its root/ that belongs to another
// user than this process's effective one (root excepted) or that its group
// or others can write is refused, when opening and when initialising, with
// a message that names it: whoever could change them would decide which
// program this process starts.
#ifndef ORVIXPORT_PLATFORM_LINUX_DEVICE_FOLDER_H_
#define ORVIXPORT_PLATFORM_LINUX_DEVICE_FOLDER_H_

#include <sys/types.h>

#include <string>

namespace orvix::platform::linuxdev {

inline constexpr char kRootFolderName[] = "root";
inline constexpr char kRunFolderName[] = "run";
inline constexpr char16_t kGeneralKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General";
inline constexpr char16_t kPathExeValue[] = u"Path_EXE";
inline constexpr char16_t kDefaultPathExe[] = u"\\Program Files\\Orvix\\orvix.exe";

struct DeviceFolder {
  std::string directory;  // absolute, without a trailing slash
  std::string runPath;
  int deviceFd = -1;  // O_DIRECTORY
  int rootFd = -1;    // O_PATH | O_DIRECTORY
  int runFd = -1;     // O_DIRECTORY (flock-able)
};

// `path` made absolute against the working folder, with no trailing slash.
std::string AbsolutePath(const std::string& path);

// Creates `path` and its missing parents with `mode`.
bool MakeDirectories(const std::string& path, mode_t mode, std::string* error);

// Opens the device folder, creating and initialising it first when it does
// not exist, and creating root/ and run/ when missing. The caller closes
// the descriptors (CloseDeviceFolder).
bool OpenDeviceFolder(const std::string& directory, DeviceFolder* folder, std::string* error);
void CloseDeviceFolder(DeviceFolder* folder);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_DEVICE_FOLDER_H_
