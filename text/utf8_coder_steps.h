// The fast UTF-8 coder's sequence steps: one sequence at a time, exactly by
// the rules, for a conversion (output given). Every path falls back on them
// for what its blocks do not take (surrogates, four-byte sequences,
// malformed input, the last units or bytes of the input and the output),
// and, once a sequence has not fitted, answers with the counts of what is
// left. Internal to the coder.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_STEPS_H_
#define ORVIXPORT_TEXT_UTF8_CODER_STEPS_H_

#include <cstddef>
#include <cstdint>

#include "text/utf8_coder_rules.h"

namespace orvix::text::utf8 {

// ---------------------------------------------------------------------------
// Counting: what the rest of the input adds once nothing is stored (in
// utf8_coder_portable.cc, with SSE2 blocks where compiled for).

// Bytes of UTF-8 that `units` add to the position when nothing is stored:
// 1, 2 or 3 by range, 4 for a high surrogate (its partner counts on its own).
uint64_t CountEncoded(const char16_t* input, size_t units);

struct ByteClassCounts {
  uint64_t continuations = 0;  // bytes 0x80 to 0xBF
  uint64_t fourByteLeads = 0;  // bytes 0xF0 to 0xF7
};

ByteClassCounts CountByteClasses(const unsigned char* input, size_t bytes);

// ---------------------------------------------------------------------------
// Sequence steps. Each answers false, having stored nothing and moved
// nothing, when the sequence at the current position does not fit; the
// caller then counts the rest.

// Encodes the non-ASCII unit at input[i] (or the pair starting there).
inline __attribute__((always_inline)) bool EncodeNonAsciiStep(const char16_t* input, size_t& i, size_t units,
                                                              char* output, size_t& p, size_t cap) {
  const uint32_t u = input[i];
  if (u < 0x800) {
    if (p + 1 >= cap) return false;
    output[p] = Byte(0xC0 + (u >> 6));
    output[p + 1] = Byte(0x80 + (u & 0x3F));
    p += 2;
    i += 1;
  } else if (IsHighSurrogate(u)) {
    if (p + 3 >= cap) return false;
    if (i + 1 < units && IsLowSurrogate(input[i + 1])) {
      StorePair(u, input[i + 1], output + p);
      p += 4;
      i += 2;
    } else {
      output[p] = '?';
      p += 1;
      i += 1;
    }
  } else {
    if (p + 2 >= cap) return false;
    output[p] = Byte(0xE0 + (u >> 12));
    output[p + 1] = Byte(0x80 + ((u >> 6) & 0x3F));
    output[p + 2] = Byte(0x80 + (u & 0x3F));
    p += 3;
    i += 1;
  }
  return true;
}

// Decodes the sequence that starts with the non-ASCII byte in[i].
inline __attribute__((always_inline)) bool DecodeNonAsciiStep(const unsigned char* in, size_t& i, size_t end,
                                                              char16_t* output, size_t& n, size_t cap) {
  const unsigned char b = in[i];
  if (b < 0xC0 || b >= 0xF8) {
    if (n >= cap) return false;
    output[n++] = kReplacement;
    i += 1;
  } else if (b < 0xE0) {
    if (n >= cap) return false;
    if (i + 1 < end && IsContinuation(in[i + 1])) {
      output[n++] = static_cast<char16_t>(((b & 0x1F) << 6) + (in[i + 1] & 0x3F));
      i += 2;
    } else {
      output[n++] = kReplacement;
      i += 1;
    }
  } else if (b < 0xF0) {
    if (n >= cap) return false;
    if (i + 2 >= end || !IsContinuation(in[i + 1])) {
      output[n++] = kReplacement;
      i += 1;
    } else if (!IsContinuation(in[i + 2])) {
      output[n++] = kReplacement;
      i += 2;
    } else {
      output[n++] = static_cast<char16_t>(((b & 0x0F) << 12) + ((in[i + 1] & 0x3F) << 6) + (in[i + 2] & 0x3F));
      i += 3;
    }
  } else {
    if (n + 1 >= cap) return false;
    if (i + 3 < end && IsContinuation(in[i + 1]) && IsContinuation(in[i + 2]) && IsContinuation(in[i + 3])) {
      const int32_t value =
          ((b & 0x07) << 18) + ((in[i + 1] & 0x3F) << 12) + ((in[i + 2] & 0x3F) << 6) + (in[i + 3] & 0x3F);
      StoreFourByteValue(value, output + n);
      n += 2;
      i += 4;
    } else {
      output[n++] = kReplacement;
      i += 1;
    }
  }
  return true;
}

// Sequence steps over input[i, stop) (a sequence may run past stop); false
// when one did not fit. Only the block loops use them.
inline bool EncodeSteps(const char16_t* input, size_t& i, size_t stop, size_t units, char* output, size_t& p,
                        size_t cap) {
  while (i < stop) {
    const uint32_t u = input[i];
    if (u < 0x80) {
      if (p >= cap) return false;
      output[p++] = static_cast<char>(u);
      i += 1;
    } else if (!EncodeNonAsciiStep(input, i, units, output, p, cap)) {
      return false;
    }
  }
  return true;
}

inline bool DecodeSteps(const unsigned char* in, size_t& i, size_t stop, size_t end, char16_t* output, size_t& n,
                        size_t cap) {
  while (i < stop) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      if (n >= cap) return false;
      output[n++] = b;
      i += 1;
    } else if (!DecodeNonAsciiStep(in, i, end, output, n, cap)) {
      return false;
    }
  }
  return true;
}

// The result once the sequence at i did not fit: it exceeds the capacity,
// so no terminator is stored either.
inline int EncodeFull(const char16_t* input, size_t i, size_t units, size_t p) {
  return Saturate(p + CountEncoded(input + i, units - i));
}

// Without room nothing after the current byte is examined: every remaining
// byte adds 1, a four-byte lead 2.
inline int DecodeFull(const unsigned char* in, size_t i, size_t end, size_t n) {
  return Saturate(n + (end - i) + CountByteClasses(in + i, end - i).fourByteLeads);
}

}  // namespace orvix::text::utf8

#endif  // ORVIXPORT_TEXT_UTF8_CODER_STEPS_H_
