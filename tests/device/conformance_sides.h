// The two devices the conformance suite runs on: the simulated device and
// the Linux device on a temporary folder (on Windows the Windows device,
// confined to names, a registry key and a folder of its own). Each side
// gives the suite the same setup hooks (registry values, files, the ANSI code page, serving a
// window), so every conformance test reads the same on both.
#ifndef ORVIXPORT_TESTS_DEVICE_CONFORMANCE_SIDES_H_
#define ORVIXPORT_TESTS_DEVICE_CONFORMANCE_SIDES_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/sim/sim_device.h"
#include "platform/strict_utf.h"
#include "tests/device/device_test_support.h"
#if defined(_WIN32)
#include "tests/device/win32_side.h"
#else
#include "platform/linux/linux_device.h"
#include "platform/linux/registry_store.h"
#endif

namespace orvix::platform::testing {

// Makes the devices interchangeable for the typed suites. SimSide forwards the hooks to the
// SimDevice it holds, while LinuxSide changes the registry file and host files of its temporary
// folder, which the open device then has to pick up. Serving a window needs a thread on Linux and
// nothing on the simulated device. DeviceSides lists the types a suite runs on, and SideNames
// labels their tests.
class SimSide {
 public:
  Device& device() { return device_; }
  // Keys are below HKEY_LOCAL_MACHINE.
  void SetRegistryString(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
    device_.SetRegistryString(key, name, text);
  }
  void SetRegistryDword(std::u16string_view key, std::u16string_view name, DWORD value) {
    // Stored low byte first, so 0x01020304 becomes 04 03 02 01.
    device_.SetRegistryValue(key, name, REG_DWORD,
                             {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
  }
  void SetAnsiCodePage(UINT codePage) { device_.SetSystemCodePages(codePage, 437); }
  void SetFile(std::u16string_view path, std::string_view bytes) { device_.SetFile(path, bytes); }
  std::optional<std::string> FileContents(std::u16string_view path) { return device_.FileContents(path); }
  // The simulated device calls window procedures synchronously.
  void StartServing(HWND) {}
  void StopServing(HWND) {}

 private:
  SimDevice device_;
};

#if !defined(_WIN32)
class LinuxSide {
 public:
  LinuxSide() : device_(temp_.Open()) {}
  ~LinuxSide() {
    // The device has to go before the check, since an open one keeps objects in the run folder. A
    // test that leaves a handle open can fail here.
    device_.reset();
    EXPECT_TRUE(temp_.Live().empty()) << "the run folder still holds live objects";
  }
  LinuxSide(const LinuxSide&) = delete;
  LinuxSide& operator=(const LinuxSide&) = delete;

  Device& device() { return *device_; }
  void SetRegistryString(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
    Edit([&](linuxdev::RegistryHive& hive) { hive.SetString(u"HKEY_LOCAL_MACHINE\\" + std::u16string(key), name, text); });
  }
  void SetRegistryDword(std::u16string_view key, std::u16string_view name, DWORD value) {
    Edit([&](linuxdev::RegistryHive& hive) { hive.SetDword(u"HKEY_LOCAL_MACHINE\\" + std::u16string(key), name, value); });
  }
  void SetAnsiCodePage(UINT codePage) {
    Edit([&](linuxdev::RegistryHive& hive) {
      const std::string digits = std::to_string(codePage);
      // Decimal digits are ASCII, so widening them one by one gives valid UTF-16; the page is
      // stored as text, such as "1251".
      hive.SetString(linuxdev::kCodePageKey, u"ACP", std::u16string(digits.begin(), digits.end()));
    });
  }
  void SetFile(std::u16string_view path, std::string_view bytes) { WriteHostFile(HostPath(path), std::string(bytes)); }
  std::optional<std::string> FileContents(std::u16string_view path) {
    const std::string host = HostPath(path);
    // Keeps a missing file apart from an empty one, which gives an empty string.
    if (!std::filesystem::exists(host)) return std::nullopt;
    return ReadHostFile(host);
  }
  void StartServing(HWND window) {
    // There is one thread per side: starting again before StopServing would assign over a running
    // std::thread, which ends the program.
    server_ = std::thread([this, window] { device_->ServeWindow(window, INFINITE); });
  }
  void StopServing(HWND window) {
    // Stop first, then join: the thread serves with INFINITE, so joining alone could wait for
    // ever.
    device_->StopServing(window);
    if (server_.joinable()) server_.join();
  }

 private:
  // Loads the whole hive, changes it and saves it, so earlier values stay. A failed ASSERT leaves
  // only this function; the test goes on.
  void Edit(const std::function<void(linuxdev::RegistryHive&)>& change) {
    linuxdev::RegistryHive hive;
    std::string error;
    ASSERT_TRUE(linuxdev::LoadRegistryFile(temp_.registry(), &hive, &error)) << error;
    change(hive);
    ASSERT_TRUE(linuxdev::SaveRegistryFile(temp_.registry(), hive, &error)) << error;
  }
  std::string HostPath(std::u16string_view path) {
    std::string utf8;
    EXPECT_TRUE(platform::Utf16ToUtf8(path, &utf8));
    // The leading backslash becomes the separator after the root, so "\there.dat" ends up as
    // "/there.dat" below it.
    for (char& c : utf8) {
      if (c == '\\') c = '/';
    }
    return temp_.root() + utf8;
  }

  // Declared before device_, which is opened from it in the constructor; members are built in this
  // order and destroyed in reverse.
  TempDevice temp_;
  std::unique_ptr<Device> device_;
  std::thread server_;
};

using DeviceSides = ::testing::Types<SimSide, LinuxSide>;
#else
using DeviceSides = ::testing::Types<SimSide, Win32Side>;
#endif

class SideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
#if defined(_WIN32)
    return std::is_same_v<T, SimSide> ? "SimDevice" : "WindowsDevice";
#else
    return std::is_same_v<T, SimSide> ? "SimDevice" : "LinuxDevice";
#endif
  }
};

}  // namespace orvix::platform::testing

#endif  // ORVIXPORT_TESTS_DEVICE_CONFORMANCE_SIDES_H_
