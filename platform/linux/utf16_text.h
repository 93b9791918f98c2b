// The Linux device's view of the device's zero-terminated UTF-16 texts.
// Conversions to and from UTF-8 are the strict ones of platform/strict_utf.h.
#ifndef ORVIXPORT_PLATFORM_LINUX_UTF16_TEXT_H_
#define ORVIXPORT_PLATFORM_LINUX_UTF16_TEXT_H_

#include <string_view>

namespace orvix::platform::linuxdev {

// The units of a zero-terminated UTF-16 text (null: empty).
std::u16string_view WideView(const char16_t* text);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_UTF16_TEXT_H_
