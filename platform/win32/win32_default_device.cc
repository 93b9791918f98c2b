// The device of the shipped library on Windows: the Windows device with the
// system's own names, registry and paths, created on first use and never
// destroyed (callers may still use it during static destruction). Creating
// it makes no system call; the compatible queues attach at the first queue
// call.
#include "platform/device.h"
#include "platform/win32/win32_device.h"

namespace orvix::platform {

Device* DefaultDevice() {
  static Device* const device = OpenWin32Device().release();  // never destroyed
  return device;
}

}  // namespace orvix::platform
