// The device the text fuzzers run on: code page conversion on iconv like a
// handheld whose system ANSI code page is 1252 (OEM 437), every other
// service failing cleanly, and allocations that can be refused on demand or
// above a size limit, so that a fuzzer can check what the text layer does
// when a block cannot be obtained.
#ifndef ORVIXPORT_FUZZ_FUZZ_DEVICE_H_
#define ORVIXPORT_FUZZ_FUZZ_DEVICE_H_

#include <cstddef>

#include "platform/device.h"
#include "platform/iconv_code_pages.h"
#include "platform/null_device.h"

namespace orvix::fuzz {

class FuzzDevice : public platform::ForwardingDevice {
 public:
  // Blocks above this size are refused: a device's heap is not endless, and
  // the fuzzer's own allocation limit must never be the one that answers.
  static constexpr size_t kAllocationLimit = size_t{1} << 24;

  FuzzDevice() : ForwardingDevice(&null_) {}

  int WideCharToMultiByte(platform::UINT codePage, platform::DWORD, const platform::WCHAR* input, int count,
                          char* output, int capacity, const char*, platform::BOOL*) override {
    return platform::IconvWideCharToMultiByte(platform::ResolveCodePage(codePage, 1252, 437), input, count, output,
                                              capacity);
  }
  int MultiByteToWideChar(platform::UINT codePage, platform::DWORD, const char* input, int count,
                          platform::WCHAR* output, int capacity) override {
    return platform::IconvMultiByteToWideChar(platform::ResolveCodePage(codePage, 1252, 437), input, count, output,
                                              capacity);
  }

  void* Allocate(size_t bytes) override {
    ++allocations_;
    if (refuseIn_ > 0 && --refuseIn_ == 0) {
      ++refused_;
      return nullptr;
    }
    if (bytes > kAllocationLimit) {
      ++refused_;
      return nullptr;
    }
    return ForwardingDevice::Allocate(bytes);
  }

  // The nth allocation from now on (1-based) is refused; 0 refuses none.
  void RefuseAllocation(int nth) { refuseIn_ = nth; }
  int Refused() const { return refused_; }
  int Allocations() const { return allocations_; }
  void Reset() {
    refuseIn_ = 0;
    refused_ = 0;
    allocations_ = 0;
  }

 private:
  platform::NullDevice null_;
  int refuseIn_ = 0;
  int refused_ = 0;
  int allocations_ = 0;
};

// Makes the device current for the scope.
class ScopedCurrentDevice {
 public:
  explicit ScopedCurrentDevice(platform::Device* device) : previous_(platform::SetCurrentDevice(device)) {}
  ScopedCurrentDevice(const ScopedCurrentDevice&) = delete;
  ScopedCurrentDevice& operator=(const ScopedCurrentDevice&) = delete;
  ~ScopedCurrentDevice() { platform::SetCurrentDevice(previous_); }

 private:
  platform::Device* previous_;
};

}  // namespace orvix::fuzz

#endif  // ORVIXPORT_FUZZ_FUZZ_DEVICE_H_
