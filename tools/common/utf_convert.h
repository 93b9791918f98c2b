// Conversions between the UTF-8 of a shell or a log and the UTF-16 of the
// library's wide exports, for the tools: the strict conversion of
// platform/strict_utf.h in the tools' own forms.
//
// Promises:
//   - Utf8ToUtf16 accepts exactly well-formed UTF-8 (no overlong forms, no
//     encoded surrogates, nothing above U+10FFFF, no truncated sequence) and
//     answers std::nullopt for anything else, so a caller can refuse bad
//     input instead of sending something else than was typed;
//   - Utf16ToUtf8 never fails: an unpaired surrogate becomes U+FFFD;
//   - neither stops at an embedded zero: the whole view is converted.
#ifndef ORVIXPORT_TOOLS_COMMON_UTF_CONVERT_H_
#define ORVIXPORT_TOOLS_COMMON_UTF_CONVERT_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvix::tools {

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The bytes as lower-case hexadecimal digits, two per byte, no separators.
std::string ToHex(std::string_view bytes);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_UTF_CONVERT_H_
