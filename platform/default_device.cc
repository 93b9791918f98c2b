// The device of the shipped library: the Linux device on the user's device
// folder (DefaultDeviceDirectory(): $ORVIX_DEVICE, else the per-user folder,
// created on first use). When that device cannot be opened, every call
// fails cleanly on a NullDevice instead, so nothing crashes.
//
// The device object is never destroyed (callers may still use it during
// static destruction); at exit it only detaches, releasing the queues,
// events and windows this process held so that other processes see them go
// at once.
#include <cstdlib>

#include "platform/device.h"
#include "platform/linux/linux_device.h"
#include "platform/null_device.h"

namespace orvix::platform {

namespace {

LinuxDevice* g_defaultLinuxDevice = nullptr;

extern "C" void DetachDefaultDevice() {
  if (g_defaultLinuxDevice != nullptr) g_defaultLinuxDevice->Detach();
}

Device* OpenDefaultDevice() {
  std::string error;
  std::unique_ptr<Device> device = OpenLinuxDevice(DefaultDeviceDirectory(), &error);
  if (!device) return new NullDevice();
  g_defaultLinuxDevice = static_cast<LinuxDevice*>(device.get());
  std::atexit(DetachDefaultDevice);
  return device.release();
}

}  // namespace

Device* DefaultDevice() {
  static Device* const device = OpenDefaultDevice();  // never destroyed
  return device;
}

}  // namespace orvix::platform
