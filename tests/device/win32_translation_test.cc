// Where the handheld's values differ from the desktop's, the Windows device
// translates: the device's restore command 13 (the desktop has no 13), and
// the 32-bit predefined registry keys (sign-extended on 64-bit Windows).
#include <vector>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/win32/device_values.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_device.h"
#include "tests/device/win32_side.h"

namespace orvix::platform::testing {
namespace {

struct Commands {
  std::vector<WPARAM> shown;
};

LRESULT RecordShow(void* context, HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == kMessageShowWindow) static_cast<Commands*>(context)->shown.push_back(wParam);
  return 0;
}

TEST(Win32Translation, TheDevicesRestoreCommandRestoresTheWindow) {
  Win32Side side;
  Device& device = side.device();
  Commands commands;
  HWND window = device.CreateHostWindow(u"ORVOPOCKETMAINW", &RecordShow, &commands);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(device.ShowWindow(window, SW_MINIMIZE));
  EXPECT_TRUE(win32::IsMinimized(window));
  ASSERT_TRUE(device.ShowWindow(window, SW_RESTORE));  // 13 on the device, 9 on the desktop
  EXPECT_FALSE(win32::IsMinimized(window));
  // The procedure gets the device's own commands.
  const std::vector<WPARAM> expected = {static_cast<WPARAM>(SW_MINIMIZE), static_cast<WPARAM>(SW_RESTORE)};
  EXPECT_EQ(commands.shown, expected);
  EXPECT_TRUE(device.DestroyHostWindow(window));
}

TEST(Win32Translation, DeviceValuesInTheirDesktopForms) {
  const struct {
    int device, desktop;
  } commands[] = {{SW_HIDE, 0}, {SW_SHOW, 5}, {SW_MINIMIZE, 6}, {SW_RESTORE, 9}};
  for (const auto& c : commands) EXPECT_EQ(win32::DesktopShowCommand(c.device), c.desktop) << c.device;
  const bool wide = sizeof(void*) == 8;
  const struct {
    uintptr_t device;
    uint64_t desktop;
  } keys[] = {
      {0x80000000u, wide ? 0xFFFFFFFF80000000u : 0x80000000u},  // HKEY_CLASSES_ROOT
      {0x80000001u, wide ? 0xFFFFFFFF80000001u : 0x80000001u},  // HKEY_CURRENT_USER
      {0x80000002u, wide ? 0xFFFFFFFF80000002u : 0x80000002u},  // HKEY_LOCAL_MACHINE
      {0x80000006u, wide ? 0xFFFFFFFF80000006u : 0x80000006u},  // the last predefined key
      {0x7FFFFFFCu, 0x7FFFFFFCu},                               // an opened key stays
      {0x80000007u, 0x80000007u},
  };
  for (const auto& c : keys) {
    EXPECT_EQ(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(win32::DesktopKey(reinterpret_cast<HKEY>(c.device)))),
              c.desktop)
        << std::hex << c.device;
  }
}

TEST(Win32Translation, TheDevicesLocalMachineKeyOpensTheDesktopsOwn) {
  // The device's HKEY_LOCAL_MACHINE is the 32-bit 0x80000002 on every
  // build; the unconfined device opens the system's key with it.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE), 0x80000002u);
  std::unique_ptr<Device> device = OpenWin32Device();
  HKEY key = nullptr;
  ASSERT_EQ(device->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_QUERY_VALUE, &key), 0);
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(device->RegCloseKey(key), 0);
  EXPECT_EQ(device->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\No Such Key Here", 0, KEY_QUERY_VALUE, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace orvix::platform::testing
