/*
 * Finds the running program's own file and sets up a Linux device folder with a host program.
 * SetUpHostDevice initializes the folder before it installs the program, and stops at the first
 * step that fails.
 */
#include "tools/orvix-host/device_setup.h"

#include <unistd.h>

#include <climits>

#include "platform/linux/linux_device.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {

std::string SelfExecutable() {
  char path[PATH_MAX + 1] = {};
  // readlink adds no terminating zero, so its result gives the string's length; -1 on failure
  // becomes an empty string.
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

bool SetUpHostDevice(const std::string& directory, const std::string& hostFile, std::string* report,
                     std::string* error) {
  const std::string folder = directory.empty() ? platform::DefaultDeviceDirectory() : directory;
  // Stays as the message when hostFile is empty, since neither platform call then runs.
  std::string problem = "cannot tell where this program is";
  const bool made = !hostFile.empty() && platform::InitializeDevice(folder, kHostDevicePath, &problem) &&
                    platform::InstallProgram(folder, kHostDevicePath, hostFile, &problem);
  if (!made) {
    if (error != nullptr) *error = "device " + folder + ": " + problem;
    return false;
  }
  if (report != nullptr) {
    *report = "device " + folder + ": Path_EXE is " + Utf16ToUtf8(kHostDevicePath) + ", installed from " +
              hostFile + "\n";
  }
  return true;
}

}  // namespace orvix::tools
