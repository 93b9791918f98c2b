// Strict conversions between UTF-8 (the host's file names and files) and
// UTF-16 (the device's text): malformed input is refused, never patched.
#ifndef ORVIXPORT_PLATFORM_LINUX_UTF16_TEXT_H_
#define ORVIXPORT_PLATFORM_LINUX_UTF16_TEXT_H_

#include <string>
#include <string_view>

namespace orvix::platform::linuxdev {

// False for invalid UTF-8 (bad or overlong sequences, surrogates, values
// over U+10FFFF).
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
// False for an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view text, std::string* out);

// The units of a zero-terminated UTF-16 text (null: empty).
std::u16string_view WideView(const char16_t* text);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_UTF16_TEXT_H_
