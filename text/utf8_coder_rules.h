// The small facts of UTF-8 and UTF-16 that every path of the UTF-8 coder
// uses, the plain rule path included: the replacement character, the unit
// and byte classes, the four-byte sequence of a surrogate pair and back,
// and a 64-bit count reported as an int. Internal to the coder.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_RULES_H_
#define ORVIXPORT_TEXT_UTF8_CODER_RULES_H_

#include <climits>
#include <cstdint>

namespace orvix::text::utf8 {

inline constexpr char16_t kReplacement = 0xFFFD;

inline int Saturate(uint64_t value) {
  return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
inline bool IsHighSurrogate(uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
inline bool IsLowSurrogate(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

inline char Byte(uint32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); }

// Stores the four-byte sequence of the pair and answers nothing.
inline void StorePair(uint32_t high, uint32_t low, char* out) {
  const uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  out[0] = Byte(0xF0 + (cp >> 18));
  out[1] = Byte(0x80 + ((cp >> 12) & 0x3F));
  out[2] = Byte(0x80 + ((cp >> 6) & 0x3F));
  out[3] = Byte(0x80 + (cp & 0x3F));
}

// The two units of a well-formed four-byte sequence. v - 0x10000 is
// negative for an overlong form; the shift is then arithmetic.
inline void StoreFourByteValue(int32_t value, char16_t* out) {
  const int32_t offset = value - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + ((offset >> 10) & 0x3FF));
  out[1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

}  // namespace orvix::text::utf8

#endif  // ORVIXPORT_TEXT_UTF8_CODER_RULES_H_
