// The UTF-8 coder's plain rule path, EncodeUtf8Scalar and DecodeUtf8Scalar:
// one unit or byte at a time, storing each sequence where it fits and
// counting on where it does not, exactly as EncodeUtf8 and DecodeUtf8
// promise. It is the reference every path of the fast coder is held to by
// the tests and the fuzzers, so it shares nothing with them but the small
// facts of utf8_coder_rules.h; the library itself never calls it.
#include <cstdint>

#include "text/utf8_coder_reference.h"
#include "text/utf8_coder_rules.h"

namespace orvix::text {

using utf8::Byte;
using utf8::IsContinuation;
using utf8::IsHighSurrogate;
using utf8::IsLowSurrogate;
using utf8::kReplacement;
using utf8::Saturate;
using utf8::StoreFourByteValue;
using utf8::StorePair;

int EncodeUtf8Scalar(const char16_t* input, int count, char* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const bool store = output != nullptr && capacity > 0;
  const uint64_t cap = store ? static_cast<uint64_t>(capacity) : 0;
  const int n = count;
  uint64_t p = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t u = input[i];
    if (u < 0x80) {
      if (p < cap) output[p] = Byte(u);
      p += 1;
    } else if (u < 0x800) {
      if (p + 1 < cap) {
        output[p] = Byte(0xC0 + (u >> 6));
        output[p + 1] = Byte(0x80 + (u & 0x3F));
      }
      p += 2;
    } else if (IsHighSurrogate(u)) {
      if (p + 3 < cap) {
        if (i + 1 < n && IsLowSurrogate(input[i + 1])) {
          StorePair(u, input[i + 1], output + p);
          ++i;
          p += 4;
        } else {
          output[p] = '?';
          p += 1;
        }
      } else {
        p += 4;  // no room: counted as four bytes, the next unit on its own
      }
    } else {
      if (p + 2 < cap) {
        output[p] = Byte(0xE0 + (u >> 12));
        output[p + 1] = Byte(0x80 + ((u >> 6) & 0x3F));
        output[p + 2] = Byte(0x80 + (u & 0x3F));
      }
      p += 3;
    }
  }
  if (p < cap) output[p] = 0;
  return Saturate(p);
}

int DecodeUtf8Scalar(const char* input, int count, char16_t* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  const uint64_t end = static_cast<uint64_t>(count);
  uint64_t n = 0;
  if (output == nullptr || capacity <= 0) {
    // Size query: no byte after the current one is examined.
    for (uint64_t i = 0; i < end; ++i) {
      const unsigned char b = in[i];
      if (b >= 0x80 && b <= 0xBF) continue;
      n += (b >= 0xF0 && b <= 0xF7) ? 2 : 1;
    }
    return Saturate(n);
  }
  const uint64_t cap = static_cast<uint64_t>(capacity);
  uint64_t i = 0;
  while (i < end) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      if (n < cap) output[n] = b;
      n += 1;
      i += 1;
    } else if (b >= 0xC0 && b <= 0xDF) {
      if (n < cap) {
        if (i + 1 < end && IsContinuation(in[i + 1])) {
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
      if (n < cap) {
        if (i + 2 >= end || !IsContinuation(in[i + 1])) {
          output[n] = kReplacement;
          i += 1;
        } else if (!IsContinuation(in[i + 2])) {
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
      if (n + 1 < cap) {
        if (i + 3 < end && IsContinuation(in[i + 1]) && IsContinuation(in[i + 2]) && IsContinuation(in[i + 3])) {
          const int32_t value =
              ((b & 0x07) << 18) + ((in[i + 1] & 0x3F) << 12) + ((in[i + 2] & 0x3F) << 6) + (in[i + 3] & 0x3F);
          StoreFourByteValue(value, output + n);
          n += 2;
          i += 4;
        } else {
          output[n] = kReplacement;
          n += 1;
          i += 1;
        }
      } else {
        n += 2;  // no room for two units: nothing stored
        i += 1;
      }
    } else {
      if (n < cap) output[n] = kReplacement;
      n += 1;
      i += 1;
    }
  }
  if (n < cap) output[n] = 0;
  return Saturate(n);
}

}  // namespace orvix::text
