// Code page conversion on the simulated device, through iconv, with the
// system ANSI and OEM code pages a test chooses.
#include "platform/sim/sim_device.h"

#include "platform/iconv_code_pages.h"

namespace orvix::platform {

namespace {

inline constexpr DWORD kErrorInvalidFlags = 1004;

}  // namespace

// Takes effect from the next conversion, since the code page is resolved anew on each call.
void SimDevice::SetSystemCodePages(UINT ansi, UINT oem) {
  ansiCodePage_ = ansi;
  oemCodePage_ = oem;
}

int SimDevice::WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output,
                                   int capacity, const char* defaultChar, BOOL* usedDefaultChar) {
  size_t call = Begin("WideCharToMultiByte", "cp=" + std::to_string(codePage) + " count=" + std::to_string(count) +
                                                 " cap=" + std::to_string(capacity) +
                                                 (defaultChar != nullptr ? " default" : ""));
  // Checked before any argument is used, so an injected failure leaves the output and
  // usedDefaultChar untouched.
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return 0;
  }
  // Cleared ahead of the flags check, so a call refused for its flags has still written it.
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE_;
  if (flags != 0) {
    Fail(call, kErrorInvalidFlags);
    return 0;
  }
  // With the default settings, code pages 0 and 3 resolve to 1252 and code page 1 to 437.
  const UINT resolved = ResolveCodePage(codePage, ansiCodePage_, oemCodePage_);
  const int result = IconvWideCharToMultiByte(resolved, input, count, output, capacity);
  if (result == 0) {
    // The converter reports every failure as 0, so the cause is worked out from the arguments.
    // With a known code page, a positive count and a real output buffer, lack of room is taken as
    // the cause: count 5 with capacity 2 gives ERROR_INSUFFICIENT_BUFFER, while an unknown code
    // page gives ERROR_INVALID_PARAMETER.
    const bool tooSmall = IconvNameOfCodePage(resolved) != nullptr && count > 0 && output != nullptr && capacity > 0;
    Fail(call, tooSmall ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  Succeed(call);
  return result;
}

int SimDevice::MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                                   int capacity) {
  size_t call = Begin("MultiByteToWideChar", "cp=" + std::to_string(codePage) + " count=" + std::to_string(count) +
                                                 " cap=" + std::to_string(capacity));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return 0;
  }
  if (flags != 0) {
    Fail(call, kErrorInvalidFlags);
    return 0;
  }
  const UINT resolved = ResolveCodePage(codePage, ansiCodePage_, oemCodePage_);
  const int result = IconvMultiByteToWideChar(resolved, input, count, output, capacity);
  if (result == 0) {
    // Follows the same rule as WideCharToMultiByte, with capacity counted in wide units; keep the
    // two in step.
    const bool tooSmall = IconvNameOfCodePage(resolved) != nullptr && count > 0 && output != nullptr && capacity > 0;
    Fail(call, tooSmall ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  Succeed(call);
  return result;
}

}  // namespace orvix::platform
