// The strict conversions between UTF-8 and UTF-16 that the devices and the
// tools share, for text that crosses between the device's UTF-16 and the
// UTF-8 of host file names, files, command lines and logs. Unlike the
// library's own coder (text/utf8_coder.h), which replaces what it cannot
// convert, these refuse malformed input rather than patch it, so that a
// caller never passes on something other than it was given.
//
// Promises:
//   - Utf8ToUtf16 accepts exactly well-formed UTF-8: no stray continuation
//     byte, no overlong form, no encoded surrogate, nothing above U+10FFFF,
//     no truncated sequence, no byte 0xF5 to 0xFF;
//   - Utf16ToUtf8 accepts UTF-16 whose every surrogate is paired, or with
//     UnpairedSurrogate::kReplace writes U+FFFD for each unpaired one and
//     never fails;
//   - neither stops at an embedded zero: the whole view is converted;
//   - `out` is cleared first; after a refusal it holds the text converted
//     before the fault;
//   - neither throws anything but std::bad_alloc.
#ifndef ORVIXPORT_PLATFORM_STRICT_UTF_H_
#define ORVIXPORT_PLATFORM_STRICT_UTF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::platform {

enum class UnpairedSurrogate {
  kRefuse,   // the conversion fails
  kReplace,  // U+FFFD in its place
};

// False for anything but well-formed UTF-8.
bool Utf8ToUtf16(std::string_view utf8, std::u16string* out);

// False for an unpaired surrogate when `unpaired` is kRefuse.
bool Utf16ToUtf8(std::u16string_view utf16, std::string* out,
                 UnpairedSurrogate unpaired = UnpairedSurrogate::kRefuse);

// The length (1 to 4) of the well-formed UTF-8 sequence that `bytes` starts
// with, its value in `*scalar` (when not null); 0 when `bytes` is empty or
// does not start with one (the faults Utf8ToUtf16 refuses).
size_t Utf8SequenceAt(std::string_view bytes, char32_t* scalar = nullptr);

// Appends the one to four bytes of a Unicode scalar value (at most
// U+10FFFF, not a surrogate) to `out`.
void AppendUtf8(char32_t scalar, std::string* out);

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_STRICT_UTF_H_
