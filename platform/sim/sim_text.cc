/*
 * Turns names, bytes and numbers into ASCII text for trace lines, and folds names for comparison.
 * The functions share no state, and those that take a pointer accept null.
 */
#include "platform/sim/sim_text.h"

#include <cstdio>
#include <string>

namespace orvix::platform::simtext {

std::u16string FromPointer(const WCHAR* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// ASCII case folding, the way the device compares names.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& unit : folded) {
    // Units outside a to z pass unchanged, so names that differ in the case of an accented letter
    // stay different.
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return folded;
}

// UTF-16 text for the trace: ASCII as is, anything else as \uXXXX.
std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      // Six characters and the terminator fit, since a UTF-16 unit never needs more than four hex
      // digits.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

// Null must be caught first, because building a string_view reads through the pointer.
std::string Printable(const WCHAR* text) { return text == nullptr ? "null" : Printable(std::u16string_view(text)); }

// Bytes for the trace: printable ASCII as is, \n, \\, \" and \xNN otherwise.
std::string Escaped(const void* data, DWORD size) {
  std::string out = "\"";
  if (data != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (DWORD i = 0; i < size; ++i) {
      const unsigned char byte = bytes[i];
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '"' || byte == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else {
        char code[8];
        // Two digits keep the width fixed: byte 0x07 reads \x07.
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(byte));
        out += code;
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Timeout(DWORD ms) { return ms == INFINITE ? "INFINITE" : std::to_string(ms); }

}  // namespace orvix::platform::simtext
