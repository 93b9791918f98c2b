// The Windows device: every service over the real Win32 API, the default
// device of OrvixPort.dll.
//
// The message queues are the system's own where it has them (the device,
// see device_queue_api.h); on desktop Windows and Wine they come from the
// compatible queues of desktop_queues.h. Where the handheld's values differ
// from the desktop's this layer translates: the device's restore command 13
// is the desktop's SW_RESTORE 9, and its predefined registry keys (such as
// HKEY_LOCAL_MACHINE, 0x80000002) are sign-extended to the desktop's
// 64-bit values. Heap blocks come from the C runtime's heap, as on every
// device (platform::Free releases them).
//
// A device may be confined, so that tests (and several devices on one
// desktop) do not meet: a name prefix before every window class, event
// and queue arena name; a registry key below HKEY_CURRENT_USER that stands
// in for HKEY_LOCAL_MACHINE; and a folder below which device paths
// (`\PACKETTX.DAT`) lie. The default device is not confined: names,
// registry and paths are the system's.
#ifndef ORVIXPORT_PLATFORM_WIN32_WIN32_DEVICE_H_
#define ORVIXPORT_PLATFORM_WIN32_WIN32_DEVICE_H_

#include <memory>
#include <string>

#include "platform/device.h"

namespace orvix::platform {

struct Win32DeviceOptions {
  std::u16string namePrefix;    // "" on the desktop's own device
  std::u16string registryRoot;  // below HKEY_CURRENT_USER; "" for the real HKEY_LOCAL_MACHINE
  std::u16string fileRoot;      // a Windows folder; "" to use device paths as they are
};

std::unique_ptr<Device> OpenWin32Device(Win32DeviceOptions options = {});

// The registry key of the ANSI and OEM code pages (values ACP and OEMCP),
// below HKEY_LOCAL_MACHINE: code pages 0, 1 and 3 stand for them when they
// are set, else for the system's.
inline constexpr const char16_t* kCodePageKey = u"System\\CurrentControlSet\\Control\\Nls\\CodePage";

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_WIN32_WIN32_DEVICE_H_
