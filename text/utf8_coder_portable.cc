// The UTF-8 coder's portable path, on every processor: ASCII runs move 16
// units or bytes at a time where SSE2 (utf8_coder_sse2.h) or NEON
// (utf8_coder_neon.h) is compiled for, and everything else goes through the
// sequence steps. Also the counting of what is left once the output is
// full, which every path and the size queries use.
#include <cstddef>
#include <cstdint>

#include "text/utf8_coder_paths.h"
#include "text/utf8_coder_steps.h"

#if defined(ORVIX_UTF8_SSE2)
#include "text/utf8_coder_sse2.h"
#elif defined(ORVIX_UTF8_NEON)
#include "text/utf8_coder_neon.h"
#endif

namespace orvix::text::utf8 {

uint64_t CountEncoded(const char16_t* input, size_t units) {
  uint64_t total = 0;
  size_t i = 0;
#if defined(ORVIX_UTF8_SSE2)
  total += CountEncodedBlocks(input, i, units);
#endif
  for (; i < units; ++i) {
    const uint32_t u = input[i];
    total += 1 + (u >= 0x80 ? 1 : 0) + (u >= 0x800 ? 1 : 0) + (IsHighSurrogate(u) ? 1 : 0);
  }
  return total;
}

ByteClassCounts CountByteClasses(const unsigned char* input, size_t bytes) {
  ByteClassCounts counts;
  size_t i = 0;
#if defined(ORVIX_UTF8_SSE2)
  CountByteClassBlocks(input, i, bytes, counts);
#endif
  for (; i < bytes; ++i) {
    counts.continuations += IsContinuation(input[i]) ? 1 : 0;
    counts.fourByteLeads += (input[i] & 0xF8) == 0xF0 ? 1 : 0;
  }
  return counts;
}

int EncodePortable(const char16_t* input, size_t units, char* output, size_t cap) {
  size_t i = 0;
  size_t p = 0;
  while (i < units) {
    if (input[i] < 0x80) {
#if defined(ORVIX_UTF8_SSE2) || defined(ORVIX_UTF8_NEON)
      // A block moves only where all its units fit. 16 units take at most
      // 3 * 15 + 4 bytes (a pair may end past the block), so with 64 bytes
      // of room the whole block is stored in full.
      while (i + kEncodeBlock <= units && p + kEncodeBlock <= cap) {
        const size_t moved = EncodeAsciiBlock(input + i, output + p, cap - p >= 64);
        i += moved;
        p += moved;
        if (moved != kEncodeBlock) break;
      }
#endif
      while (i < units && input[i] < 0x80) {
        if (p >= cap) return EncodeFull(input, i, units, p);
        output[p++] = static_cast<char>(input[i++]);
      }
    }
    while (i < units && input[i] >= 0x80) {
      if (!EncodeNonAsciiStep(input, i, units, output, p, cap)) return EncodeFull(input, i, units, p);
    }
  }
  if (p < cap) output[p] = 0;
  return Saturate(p);
}

int DecodePortable(const unsigned char* in, size_t end, char16_t* output, size_t cap) {
  size_t i = 0;
  size_t n = 0;
  while (i < end) {
    if (in[i] < 0x80) {
#if defined(ORVIX_UTF8_SSE2) || defined(ORVIX_UTF8_NEON)
      while (i + kDecodeBlock <= end && n + kDecodeBlock <= cap) {
        const size_t moved = DecodeAsciiBlock(in + i, output + n);
        i += moved;
        n += moved;
        if (moved != kDecodeBlock) break;
      }
#endif
      while (i < end && in[i] < 0x80) {
        if (n >= cap) return DecodeFull(in, i, end, n);
        output[n++] = in[i++];
      }
    }
    while (i < end && in[i] >= 0x80) {
      if (!DecodeNonAsciiStep(in, i, end, output, n, cap)) return DecodeFull(in, i, end, n);
    }
  }
  if (n < cap) output[n] = 0;
  return Saturate(n);
}

}  // namespace orvix::text::utf8
