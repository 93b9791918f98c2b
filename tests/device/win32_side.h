// The Windows device as a side of the conformance suite: confined to a name
// prefix, a registry key below HKEY_CURRENT_USER and a temporary folder of
// its own (all removed at the end), so that tests running at the same time
// in one Wine prefix do not meet. Its registry starts with the ANSI and OEM
// code pages 1252 and 437, like the Linux device's default registry.
#ifndef ORVIXPORT_TESTS_DEVICE_WIN32_SIDE_H_
#define ORVIXPORT_TESTS_DEVICE_WIN32_SIDE_H_

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_device.h"

namespace orvix::platform::testing {

// A name unique to this process and call: "OrvixTest<pid>-<n>".
inline std::u16string UniqueTestName() {
  static std::atomic<int> counter{0};
  const std::string text = "OrvixTest" + std::to_string(win32::CurrentProcessId()) + "-" + std::to_string(++counter);
  return std::u16string(text.begin(), text.end());
}

class Win32Side {
 public:
  Win32Side() : name_(UniqueTestName()) {
    registryRoot_ = u"Software\\OrvixPortTest\\" + name_;
    folder_ = std::filesystem::temp_directory_path() / std::filesystem::path(name_);
    std::filesystem::create_directories(folder_);
    Win32DeviceOptions options;
    options.namePrefix = name_ + u".";
    options.registryRoot = registryRoot_;
    options.fileRoot = folder_.u16string();
    device_ = OpenWin32Device(options);
    SetRegistryString(kCodePageKey, u"ACP", u"1252");
    SetRegistryString(kCodePageKey, u"OEMCP", u"437");
  }
  ~Win32Side() {
    device_.reset();
    win32::RegistryDeleteTree(win32::CurrentUserKey(), registryRoot_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Win32Side(const Win32Side&) = delete;
  Win32Side& operator=(const Win32Side&) = delete;

  Device& device() { return *device_; }
  const std::u16string& namePrefix() const { return name_; }
  // Keys are below HKEY_LOCAL_MACHINE.
  void SetRegistryString(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
    std::u16string value(text);
    SetValue(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
             static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t)));
  }
  void SetRegistryDword(std::u16string_view key, std::u16string_view name, DWORD value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    SetValue(key, name, REG_DWORD, bytes, 4);
  }
  void SetAnsiCodePage(UINT codePage) {
    const std::string digits = std::to_string(codePage);
    SetRegistryString(kCodePageKey, u"ACP", std::u16string(digits.begin(), digits.end()));
  }
  void SetFile(std::u16string_view path, std::string_view bytes) {
    const std::filesystem::path host = HostPath(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::optional<std::string> FileContents(std::u16string_view path) {
    const std::filesystem::path host = HostPath(path);
    if (!std::filesystem::exists(host)) return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A window belongs to the thread that made it: the test's own sends call
  // its procedure directly, so nothing needs to serve it.
  void StartServing(HWND) {}
  void StopServing(HWND) {}

 private:
  void SetValue(std::u16string_view key, std::u16string_view name, DWORD type, const uint8_t* data, uint32_t size) {
    const std::u16string path = registryRoot_ + u"\\" + std::u16string(key);
    void* handle = nullptr;
    ASSERT_EQ(win32::RegistryCreate(win32::CurrentUserKey(), path.c_str(), &handle), 0);
    const std::u16string value(name);
    EXPECT_EQ(win32::RegistrySet(handle, value.c_str(), type, data, size), 0);
    win32::RegistryClose(handle);
  }
  std::filesystem::path HostPath(std::u16string_view path) const {
    std::u16string relative(path);
    while (!relative.empty() && relative.front() == u'\\') relative.erase(0, 1);
    return folder_ / std::filesystem::path(relative);
  }

  std::u16string name_;
  std::u16string registryRoot_;
  std::filesystem::path folder_;
  std::unique_ptr<Device> device_;
};

}  // namespace orvix::platform::testing

#endif  // ORVIXPORT_TESTS_DEVICE_WIN32_SIDE_H_
