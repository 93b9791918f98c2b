/*
 * Gives the platform's conversions, which fill an output argument, a form that returns the result,
 * and spells bytes as hex.
 */
#include "tools/common/utf_convert.h"

#include <cstdint>

#include "platform/strict_utf.h"

namespace orvix::tools {

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  if (!platform::Utf8ToUtf16(utf8, &out)) return std::nullopt;
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  platform::Utf16ToUtf8(utf16, &out, platform::UnpairedSurrogate::kReplace);
  return out;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, 0xE9 would be negative and give a bad index; as uint8_t it gives e9.
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace orvix::tools
