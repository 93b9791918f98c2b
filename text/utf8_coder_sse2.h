// The SSE2 blocks of the portable path (x86-64, and 32-bit x86 built with
// -msse2): 16 ASCII units or bytes moved at a time, and the counts of what
// is left once the output is full, 8 units or 16 bytes at a time. Each
// block helper moves i past the whole blocks it took. Internal to the coder.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_SSE2_H_
#define ORVIXPORT_TEXT_UTF8_CODER_SSE2_H_

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "text/utf8_coder_steps.h"

namespace orvix::text::utf8 {

// ---- counting ----

// What the whole blocks of 8 units from i on add to CountEncoded.
inline uint64_t CountEncodedBlocks(const char16_t* input, size_t& i, size_t units) {
  uint64_t total = 0;
  // Per unit: 1 + (u >= 0x80) + (u >= 0x800) + (u is a high surrogate).
  // The comparisons are unsigned, done signed on u ^ 0x8000.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i above7f = _mm_set1_epi16(static_cast<short>(0x807F));
  const __m128i above7ff = _mm_set1_epi16(static_cast<short>(0x87FF));
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xFC00));
  const __m128i highSurrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i ones = _mm_set1_epi16(1);
  while (i + 8 <= units) {
    // Each lane gains at most 3 per block: flush well before 16 bits overflow.
    __m128i extra = _mm_setzero_si128();
    const size_t blocks = (units - i) / 8 < 8192 ? (units - i) / 8 : 8192;
    for (size_t b = 0; b < blocks; ++b, i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
      const __m128i flipped = _mm_xor_si128(v, flip);
      extra = _mm_sub_epi16(extra, _mm_cmpgt_epi16(flipped, above7f));
      extra = _mm_sub_epi16(extra, _mm_cmpgt_epi16(flipped, above7ff));
      extra = _mm_sub_epi16(extra, _mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), highSurrogate));
    }
    // Lanes hold at most 3 * 8192 < 32768: a signed multiply-add sums them.
    const __m128i pairs = _mm_madd_epi16(extra, ones);
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pairs);
    total += static_cast<uint64_t>(lanes[0]) + static_cast<uint64_t>(lanes[1]) + static_cast<uint64_t>(lanes[2]) +
             static_cast<uint64_t>(lanes[3]) + blocks * 8;
  }
  return total;
}

// What the whole blocks of 16 bytes from i on add to CountByteClasses.
inline void CountByteClassBlocks(const unsigned char* input, size_t& i, size_t bytes, ByteClassCounts& counts) {
  // As signed bytes, 0x80 to 0xBF are exactly those below -64 (0xC0).
  const __m128i belowC0 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i leadBits = _mm_set1_epi8(static_cast<char>(0xF8));
  const __m128i fourLead = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= bytes) {
    // Byte lanes count to at most 255 blocks before they are summed.
    __m128i cont = zero;
    __m128i four = zero;
    const size_t blocks = (bytes - i) / 16 < 255 ? (bytes - i) / 16 : 255;
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
      cont = _mm_sub_epi8(cont, _mm_cmplt_epi8(v, belowC0));
      four = _mm_sub_epi8(four, _mm_cmpeq_epi8(_mm_and_si128(v, leadBits), fourLead));
    }
    alignas(16) uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_sad_epu8(cont, zero));
    counts.continuations += sums[0] + sums[1];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_sad_epu8(four, zero));
    counts.fourByteLeads += sums[0] + sums[1];
  }
}

// ---- ASCII blocks ----
// Each answers how many leading units of the block are ASCII (the block's
// size when all are) and, only when all are, has moved them.

inline constexpr size_t kEncodeBlock = 16;
inline constexpr size_t kDecodeBlock = 16;

// Bit k set when unit k of the 16 is ASCII.
inline unsigned AsciiMask16(const char16_t* in) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  const __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
  const __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB)));
}

inline void NarrowStore16(const char16_t* in, char* out) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
}

// Encoding: moves the block when it is all ASCII; answers the ASCII prefix.
// `roomy` says that the whole block's units will be stored in full whatever
// they are, so a mixed block may be stored whole as well: the bytes past the
// prefix are overwritten by the block's remaining sequences.
inline size_t EncodeAsciiBlock(const char16_t* in, char* out, bool roomy) {
  const unsigned ascii = AsciiMask16(in);
  if (ascii == 0xFFFF || roomy) NarrowStore16(in, out);
  if (ascii == 0xFFFF) return kEncodeBlock;
  const size_t prefix = static_cast<size_t>(__builtin_ctz(~ascii));
  if (!roomy)
    for (size_t k = 0; k < prefix; ++k) out[k] = static_cast<char>(in[k]);
  return prefix;
}

inline size_t DecodeAsciiBlock(const unsigned char* in, char16_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (high == 0) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    return kDecodeBlock;
  }
  const size_t prefix = static_cast<size_t>(__builtin_ctz(high));
  for (size_t k = 0; k < prefix; ++k) out[k] = in[k];
  return prefix;
}

}  // namespace orvix::text::utf8

#endif  // ORVIXPORT_TEXT_UTF8_CODER_SSE2_H_
