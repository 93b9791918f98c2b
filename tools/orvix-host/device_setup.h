// Setting a device up for the host emulator: the registry's Path_EXE names
// kHostDevicePath, and this very executable is installed there, so that
// OrvixPort_Init on that device starts it through ShellExecuteEx.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_SETUP_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_SETUP_H_

#include <string>

namespace orvix::tools {

// Where the application lives on the handheld; also the Linux device's own
// default Path_EXE.
inline constexpr char16_t kHostDevicePath[] = u"\\Program Files\\Orvix\\orvix.exe";

// Sets up `directory` (empty: the default device directory) with
// `hostFile` installed at kHostDevicePath. On success *report says what was
// made; on failure *error says why.
bool SetUpHostDevice(const std::string& directory, const std::string& hostFile, std::string* report,
                     std::string* error);

// The path of the running executable.
std::string SelfExecutable();

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_SETUP_H_
