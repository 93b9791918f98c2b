// A plain, unit-at-a-time statement of the UTF-8 coder's rules, kept apart
// from the library's coder so the fuzzer can hold the coder (and every fast
// path in it) to them byte for byte and count for count.
//
// Deliberately naive: one branch per rule, positions in 64 bits, no lookup
// tables, no blocks. Results past INT_MAX are reported as INT_MAX, as the
// library's coder does.
#ifndef ORVIXPORT_FUZZ_PLAIN_UTF8_H_
#define ORVIXPORT_FUZZ_PLAIN_UTF8_H_

#include <climits>
#include <cstdint>

#include "fuzz/fuzz_support.h"

namespace orvix::fuzz {

inline int ClampToInt(int64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

inline bool PlainIsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// UTF-16 to UTF-8. A sequence is stored only when an output is given and
// its last byte lies below the capacity; the position always advances.
ORVIX_FUZZ_NO_COVERAGE inline int PlainEncodeUtf8(const char16_t* input, int count, char* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  auto put = [output](int64_t at, uint32_t value) { output[at] = static_cast<char>(static_cast<uint8_t>(value)); };
  const bool storing = output != nullptr;
  int64_t p = 0;
  int i = 0;
  while (i < count) {
    const uint32_t u = input[i];
    if (u <= 0x7F) {
      if (storing && p < capacity) put(p, u);
      p += 1;
      i += 1;
    } else if (u <= 0x7FF) {
      if (storing && p + 1 < capacity) {
        put(p, 0xC0 + (u >> 6));
        put(p + 1, 0x80 + (u & 0x3F));
      }
      p += 2;
      i += 1;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      if (storing && p + 3 < capacity) {
        const bool paired = i + 1 < count && input[i + 1] >= 0xDC00 && input[i + 1] <= 0xDFFF;
        if (paired) {
          const uint32_t low = input[i + 1];
          const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          put(p, 0xF0 + (cp >> 18));
          put(p + 1, 0x80 + ((cp >> 12) & 0x3F));
          put(p + 2, 0x80 + ((cp >> 6) & 0x3F));
          put(p + 3, 0x80 + (cp & 0x3F));
          p += 4;
          i += 2;
        } else {
          put(p, '?');
          p += 1;
          i += 1;
        }
      } else {
        // No output or no room for four: counts 4, the partner on its own.
        p += 4;
        i += 1;
      }
    } else {
      // U+0800 to U+D7FF and U+DC00 to U+FFFF, lone low surrogates included.
      if (storing && p + 2 < capacity) {
        put(p, 0xE0 + (u >> 12));
        put(p + 1, 0x80 + ((u >> 6) & 0x3F));
        put(p + 2, 0x80 + (u & 0x3F));
      }
      p += 3;
      i += 1;
    }
  }
  if (storing && p < capacity) output[p] = 0;
  return ClampToInt(p);
}

// UTF-8 to UTF-16. A null output or a capacity of 0 or less is a size
// query, which looks at each byte alone.
ORVIX_FUZZ_NO_COVERAGE inline int PlainDecodeUtf8(const char* input, int count, char16_t* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  const int64_t total = count;
  int64_t n = 0;
  int64_t i = 0;
  if (output == nullptr || capacity <= 0) {
    for (; i < total; ++i) {
      const unsigned char b = in[i];
      if (PlainIsContinuation(b)) continue;
      n += (b >= 0xF0 && b <= 0xF7) ? 2 : 1;
    }
    return ClampToInt(n);
  }
  constexpr char16_t kReplacement = 0xFFFD;
  while (i < total) {
    const unsigned char b = in[i];
    const bool room = n < capacity;
    if (b <= 0x7F) {
      if (room) output[n] = b;
      n += 1;
      i += 1;
    } else if (b >= 0xC0 && b <= 0xDF) {
      if (room) {
        if (i + 1 < total && PlainIsContinuation(in[i + 1])) {
          output[n] = static_cast<char16_t>(((b & 0x1F) << 6) + (in[i + 1] & 0x3F));
          i += 2;
        } else {
          output[n] = kReplacement;
          i += 1;
        }
      } else {
        i += 1;
      }
      n += 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (room) {
        if (i + 2 >= total || !PlainIsContinuation(in[i + 1])) {
          output[n] = kReplacement;
          i += 1;
        } else if (!PlainIsContinuation(in[i + 2])) {
          output[n] = kReplacement;
          i += 2;
        } else {
          output[n] = static_cast<char16_t>(((b & 0x0F) << 12) + ((in[i + 1] & 0x3F) << 6) + (in[i + 2] & 0x3F));
          i += 3;
        }
      } else {
        i += 1;
      }
      n += 1;
    } else if (b >= 0xF0 && b <= 0xF7) {
      if (n + 1 < capacity) {
        if (i + 3 < total && PlainIsContinuation(in[i + 1]) && PlainIsContinuation(in[i + 2]) &&
            PlainIsContinuation(in[i + 3])) {
          const int32_t v = ((b & 0x07) << 18) + ((in[i + 1] & 0x3F) << 12) + ((in[i + 2] & 0x3F) << 6) +
                            (in[i + 3] & 0x3F);
          const int32_t offset = v - 0x10000;
          // Arithmetic shift of a negative offset (overlong forms): floor
          // division by 1024.
          const int32_t high = offset >= 0 ? offset / 1024 : -((-offset + 1023) / 1024);
          output[n] = static_cast<char16_t>(0xD800 + (high & 0x3FF));
          output[n + 1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
          n += 2;
          i += 4;
        } else {
          output[n] = kReplacement;
          n += 1;
          i += 1;
        }
      } else {
        n += 2;
        i += 1;
      }
    } else {
      // 0x80 to 0xBF and 0xF8 to 0xFF.
      if (room) output[n] = kReplacement;
      n += 1;
      i += 1;
    }
  }
  if (n < capacity) output[n] = 0;
  return ClampToInt(n);
}

}  // namespace orvix::fuzz

#endif  // ORVIXPORT_FUZZ_PLAIN_UTF8_H_
