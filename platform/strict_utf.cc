/*
 * Converts whole strings between UTF-8 and UTF-16, one Unicode scalar value at a time.
 * Utf8SequenceAt does the checking for the UTF-8 side and AppendUtf8 the writing, while surrogate
 * pairs are split and joined in the two converters.
 */
#include "platform/strict_utf.h"

#include <cstdint>

namespace orvix::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Does not check its argument. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t scalar, std::string* out) {
  if (scalar < 0x80) {
    out->push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out->push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out->push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out->push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

size_t Utf8SequenceAt(std::string_view bytes, char32_t* scalar) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  // The continuation bytes the lead announces, its value bits and the
  // least value of a sequence that long (below it: an overlong form).
  size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    value = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;  // a continuation byte, 0xC0, 0xC1 or 0xF5 to 0xFF
  }
  // A sequence needs its lead and `extra` more bytes, so a cut one is refused before any byte past
  // the end is read.
  if (bytes.size() <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(bytes[k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
  // the surrogate 0xD800; F4 90 80 80 to 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (scalar != nullptr) *scalar = value;
  return extra + 1;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* out) {
  out->clear();
  // Enough for the whole result: no sequence yields more units than it has bytes, four bytes
  // becoming two units at most.
  out->reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out->push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    char32_t value = 0;
    const size_t length = Utf8SequenceAt(utf8.substr(i), &value);
    if (length == 0) return false;
    if (value >= 0x10000) {
      // U+1F600 leaves 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
      // give 0xDE00.
      const char32_t offset = value - 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return true;
}

bool Utf16ToUtf8(std::u16string_view utf16, std::string* out, UnpairedSurrogate unpaired) {
  out->clear();
  out->reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (IsHigh(unit) && i + 1 < utf16.size() && IsLow(utf16[i + 1])) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(utf16[i + 1]) - 0xDC00), out);
      // Skips the low half just used, which would otherwise count as unpaired.
      ++i;
    } else if (IsHigh(unit) || IsLow(unit)) {
      if (unpaired == UnpairedSurrogate::kRefuse) return false;
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return true;
}

}  // namespace orvix::platform
