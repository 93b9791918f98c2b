// Which device the host emulator serves on.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_ACCESS_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_ACCESS_H_

#include <string>

#include "platform/device.h"

namespace orvix::tools {

// The device in `directory`, or the default device (on Linux the directory
// in ORVIX_DEVICE) when it is empty. Null with *error when it cannot be
// opened; on Windows, which has no device folders, whenever `directory` is
// given.
// The device lives until the process exits, when it detaches.
platform::Device* OpenHostDevice(const std::string& directory, std::string* error);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_DEVICE_ACCESS_H_
