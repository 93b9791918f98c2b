// Setting a device up for the host emulator, so that OrvixPort_Init on it
// starts this very executable through the registry's Path_EXE and
// ShellExecuteEx.
//
// The Linux device: `directory` is the device folder; its registry's
// Path_EXE names kHostDevicePath, and the host is installed there.
// Windows: the device is the system itself. Path_EXE in the real registry
// (HKEY_LOCAL_MACHINE\SOFTWARE\Orvix\General) names the host executable
// itself, or with a `directory` a copy installed as orvix.exe in that
// folder (which then also holds the shared files PACKETTX.DAT and
// PACKETRX.DAT).
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_SETUP_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_SETUP_H_

#include <string>

namespace orvix::tools {

// Where the application lives on the handheld; also the Linux device's own
// default Path_EXE.
inline constexpr char16_t kHostDevicePath[] = u"\\Program Files\\Orvix\\orvix.exe";

// Sets up `directory` (empty: the default device, see above) with
// `hostFile` as the program Path_EXE names. On success *report says what
// was made; on failure *error says why.
bool SetUpHostDevice(const std::string& directory, const std::string& hostFile, std::string* report,
                     std::string* error);

// The file of the installed host within a device set up with `directory`
// (a path of this system, UTF-8): what a test removes to make a start fail.
std::string InstalledHostFile(const std::string& directory);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_SETUP_H_
