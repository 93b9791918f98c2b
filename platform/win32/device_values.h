// The handheld's values that the desktop spells differently, and their
// desktop forms (the Windows device passes these to Win32).
#ifndef ORVIXPORT_PLATFORM_WIN32_DEVICE_VALUES_H_
#define ORVIXPORT_PLATFORM_WIN32_DEVICE_VALUES_H_

#include <cstdint>

#include "platform/device.h"

namespace orvix::platform::win32 {

inline constexpr int kDesktopRestore = 9;  // SW_RESTORE on the desktop

// ShowWindow commands: the device's restore 13 is the desktop's 9 (the
// desktop has no 13); hide 0, show 5 and minimise 6 are the same there.
inline int DesktopShowCommand(int deviceCommand) {
  return deviceCommand == SW_RESTORE ? kDesktopRestore : deviceCommand;
}

// The device's predefined registry keys are 0x80000000 to 0x80000006 as
// 32-bit values; the desktop's headers define them as
// (HKEY)(ULONG_PTR)(LONG)x, which on 64-bit Windows is sign-extended
// (0xFFFFFFFF80000002). Other keys are handles and stay as they are.
inline bool IsPredefinedKey(HKEY key) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  return value >= 0x80000000u && value <= 0x80000006u;
}
inline HKEY DesktopKey(HKEY key) {
  if (!IsPredefinedKey(key)) return key;
  const auto value = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(value));
}

}  // namespace orvix::platform::win32

#endif  // ORVIXPORT_PLATFORM_WIN32_DEVICE_VALUES_H_
