/*
 * Sets up a device folder in two steps, the device itself and then the program in it, and tells
 * where the installed program lies.
 */
#include "platform/linux/linux_device.h"
#include "tools/common/utf_convert.h"
#include "tools/orvix-host/device_setup.h"

namespace orvix::tools {

bool SetUpHostDevice(const std::string& directory, const std::string& hostFile, std::string* report,
                     std::string* error) {
  const std::string folder = directory.empty() ? platform::DefaultDeviceDirectory() : directory;
  std::string problem = "cannot tell where this program is";
  // The order matters: && installs only after the device was initialized, and an empty hostFile
  // skips both, which leaves the text above as the error.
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

std::string InstalledHostFile(const std::string& directory) {
  // This is kHostDevicePath below the device's root folder, with forward slashes; the two must
  // change together.
  return directory + "/root/Program Files/Orvix/orvix.exe";
}

}  // namespace orvix::tools
