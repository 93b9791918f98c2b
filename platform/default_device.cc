// The device of the shipped library. Until a real device emulation is
// available the default fails every call cleanly.
#include "platform/device.h"
#include "platform/null_device.h"

namespace orvix::platform {

Device* DefaultDevice() {
  static Device* const device = new NullDevice();  // never destroyed
  return device;
}

}  // namespace orvix::platform
