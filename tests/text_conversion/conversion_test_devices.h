// Test devices for the text layer: each wraps a NullDevice and overrides
// only the services a test needs.
#ifndef ORVIXPORT_TESTS_TEXT_CONVERSION_CONVERSION_TEST_DEVICES_H_
#define ORVIXPORT_TESTS_TEXT_CONVERSION_CONVERSION_TEST_DEVICES_H_

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/iconv_code_pages.h"
#include "platform/null_device.h"
#include "port/port_state.h"
#include "text/code_page_registry.h"

namespace orvix::testing {

// Converts like a device whose system ANSI code page is `ansi` and whose
// OEM code page is `oem`, on iconv. Records every code page it was given.
class IconvTestDevice : public platform::ForwardingDevice {
 public:
  explicit IconvTestDevice(platform::UINT ansi = 1252, platform::UINT oem = 437)
      : ForwardingDevice(&null_), ansi_(ansi), oem_(oem) {}

  int WideCharToMultiByte(platform::UINT codePage, platform::DWORD, const platform::WCHAR* input, int count,
                          char* output, int capacity, const char*, platform::BOOL*) override {
    codePagesSeen.push_back(codePage);
    return platform::IconvWideCharToMultiByte(platform::ResolveCodePage(codePage, ansi_, oem_), input, count, output,
                                              capacity);
  }
  int MultiByteToWideChar(platform::UINT codePage, platform::DWORD, const char* input, int count,
                          platform::WCHAR* output, int capacity) override {
    codePagesSeen.push_back(codePage);
    return platform::IconvMultiByteToWideChar(platform::ResolveCodePage(codePage, ansi_, oem_), input, count, output,
                                              capacity);
  }

  std::vector<platform::UINT> codePagesSeen;

 private:
  platform::NullDevice null_;
  platform::UINT ansi_;
  platform::UINT oem_;
};

// Grants the first `allowed` blocks and refuses every later one.
class RationedDevice : public IconvTestDevice {
 public:
  explicit RationedDevice(int allowed) : allowed_(allowed) {}
  void* Allocate(size_t bytes) override {
    if (allowed_ <= 0) return nullptr;
    --allowed_;
    return IconvTestDevice::Allocate(bytes);
  }
  void Allow(int allowed) { allowed_ = allowed; }

 private:
  int allowed_;
};

// Makes `device` the current device for the scope.
class ScopedDevice {
 public:
  explicit ScopedDevice(platform::Device* device) : previous_(platform::SetCurrentDevice(device)) {}
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;
  ~ScopedDevice() { platform::SetCurrentDevice(previous_); }

 private:
  platform::Device* previous_;
};

// An empty registry of the test's own in place of the process-wide one.
class ScopedRegistry {
 public:
  ScopedRegistry() : previous_(text::SetProcessRegistryForTesting(&registry_)) {}
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
  ~ScopedRegistry() { text::SetProcessRegistryForTesting(previous_); }
  text::CodePageRegistry& registry() { return registry_; }

 private:
  text::CodePageRegistry registry_;
  text::CodePageRegistry* previous_;
};

// A plain table for `codePage` whose byte 0x80 + k maps to `units[k]` for
// the given (k, unit) pairs; every other upper byte maps to 0.
inline text::CodePageTable PlainTable(int codePage, std::initializer_list<std::pair<int, char16_t>> entries) {
  text::CodePageTable table{};
  table.codePage = codePage;
  table.kind = text::kTableKindPlain;
  for (const auto& [k, unit] : entries) table.rows[0][k] = unit;
  return table;
}

}  // namespace orvix::testing

#endif  // ORVIXPORT_TESTS_TEXT_CONVERSION_CONVERSION_TEST_DEVICES_H_
