// The UTF-8 coder. Two implementations of the same rules live here:
//
//  - the plain rule path (EncodeUtf8Scalar, DecodeUtf8Scalar), one unit or
//    byte at a time, which is the reference;
//  - the coder the library uses (EncodeUtf8, DecodeUtf8), which converts
//    runs of ASCII a block at a time and, once the output is full, counts
//    the rest of the input without examining sequences.
//
// The fast coder relies on two facts of the rules:
//  1. a block of ASCII converts unit for byte, so a block may be moved at
//     once where every unit of the block fits the output;
//  2. once one sequence has not fitted, no later one fits (the position only
//     grows), and from then on the result only counts: per UTF-16 unit 1, 2,
//     3 or 4 (a high surrogate counts 4 on its own) when encoding, and per
//     byte 1 (2 for a four-byte lead) when decoding.
//
// Positions are counted in 64 bits, so no count can overflow; a result past
// INT_MAX is reported as INT_MAX.
#include "text/utf8_coder.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "text/utf8_coder_reference.h"

// ORVIXPORT_UTF8_NO_SIMD builds the portable scalar form on any machine.
#if defined(ORVIXPORT_UTF8_NO_SIMD)
#elif defined(__AVX2__)
#include <immintrin.h>
#define ORVIX_UTF8_SSE2 1
#define ORVIX_UTF8_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define ORVIX_UTF8_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define ORVIX_UTF8_NEON 1
#endif

namespace orvix::text {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

int Saturate(uint64_t value) { return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value); }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool IsHighSurrogate(uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
bool IsLowSurrogate(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }

char Byte(uint32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); }

// Stores the four-byte sequence of the pair and answers nothing.
void StorePair(uint32_t high, uint32_t low, char* out) {
  const uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  out[0] = Byte(0xF0 + (cp >> 18));
  out[1] = Byte(0x80 + ((cp >> 12) & 0x3F));
  out[2] = Byte(0x80 + ((cp >> 6) & 0x3F));
  out[3] = Byte(0x80 + (cp & 0x3F));
}

// The two units of a well-formed four-byte sequence. v - 0x10000 is
// negative for an overlong form; the shift is then arithmetic.
void StoreFourByteValue(int32_t value, char16_t* out) {
  const int32_t offset = value - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + ((offset >> 10) & 0x3FF));
  out[1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

// ---------------------------------------------------------------------------
// Counting: what the rest of the input adds once nothing is stored.

// Bytes of UTF-8 that `units` add to the position when nothing is stored:
// 1, 2 or 3 by range, 4 for a high surrogate (its partner counts on its own).
uint64_t CountEncoded(const char16_t* input, size_t units) {
  uint64_t total = 0;
  size_t i = 0;
#if defined(ORVIX_UTF8_SSE2)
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
#endif
  for (; i < units; ++i) {
    const uint32_t u = input[i];
    total += 1 + (u >= 0x80 ? 1 : 0) + (u >= 0x800 ? 1 : 0) + (IsHighSurrogate(u) ? 1 : 0);
  }
  return total;
}

struct ByteClassCounts {
  uint64_t continuations = 0;  // bytes 0x80 to 0xBF
  uint64_t fourByteLeads = 0;  // bytes 0xF0 to 0xF7
};

ByteClassCounts CountByteClasses(const unsigned char* input, size_t bytes) {
  ByteClassCounts counts;
  size_t i = 0;
#if defined(ORVIX_UTF8_SSE2)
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
#endif
  for (; i < bytes; ++i) {
    counts.continuations += IsContinuation(input[i]) ? 1 : 0;
    counts.fourByteLeads += (input[i] & 0xF8) == 0xF0 ? 1 : 0;
  }
  return counts;
}

// ---------------------------------------------------------------------------
// ASCII blocks. Each answers how many leading units of the block are ASCII
// (the block's size when all are) and, only when all are, has moved them.

#if defined(ORVIX_UTF8_SSE2)
constexpr size_t kEncodeBlock = 16;
constexpr size_t kDecodeBlock = 16;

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
#elif defined(ORVIX_UTF8_NEON)
constexpr size_t kEncodeBlock = 16;
constexpr size_t kDecodeBlock = 16;

inline uint16_t MaxU16(uint16x8_t v) {
#if defined(__aarch64__)
  return vmaxvq_u16(v);
#else
  uint16x4_t m = vpmax_u16(vget_low_u16(v), vget_high_u16(v));
  m = vpmax_u16(m, m);
  m = vpmax_u16(m, m);
  return vget_lane_u16(m, 0);
#endif
}

inline uint8_t MaxU8(uint8x16_t v) {
#if defined(__aarch64__)
  return vmaxvq_u8(v);
#else
  uint8x8_t m = vpmax_u8(vget_low_u8(v), vget_high_u8(v));
  m = vpmax_u8(m, m);
  m = vpmax_u8(m, m);
  m = vpmax_u8(m, m);
  return vget_lane_u8(m, 0);
#endif
}
#endif

// Encoding: moves the block when it is all ASCII; answers the ASCII prefix.
// `roomy` says that the whole block's units will be stored in full whatever
// they are, so a mixed block may be stored whole as well: the bytes past the
// prefix are overwritten by the block's remaining sequences.
#if defined(ORVIX_UTF8_SSE2)
inline size_t EncodeAsciiBlock(const char16_t* in, char* out, bool roomy) {
  const unsigned ascii = AsciiMask16(in);
  if (ascii == 0xFFFF || roomy) NarrowStore16(in, out);
  if (ascii == 0xFFFF) return kEncodeBlock;
  const size_t prefix = static_cast<size_t>(__builtin_ctz(~ascii));
  if (!roomy)
    for (size_t k = 0; k < prefix; ++k) out[k] = static_cast<char>(in[k]);
  return prefix;
}
#elif defined(ORVIX_UTF8_NEON)
inline size_t EncodeAsciiBlock(const char16_t* in, char* out, bool) {
  const uint16_t* units = reinterpret_cast<const uint16_t*>(in);
  const uint16x8_t a = vld1q_u16(units);
  const uint16x8_t b = vld1q_u16(units + 8);
  if (MaxU16(vorrq_u16(a, b)) < 0x80) {
    vst1q_u8(reinterpret_cast<uint8_t*>(out), vcombine_u8(vmovn_u16(a), vmovn_u16(b)));
    return kEncodeBlock;
  }
  size_t prefix = 0;
  while (in[prefix] < 0x80) {
    out[prefix] = static_cast<char>(in[prefix]);
    ++prefix;
  }
  return prefix;
}
#endif

#if defined(ORVIX_UTF8_SSE2)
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
#elif defined(ORVIX_UTF8_NEON)
inline size_t DecodeAsciiBlock(const unsigned char* in, char16_t* out) {
  const uint8x16_t v = vld1q_u8(in);
  if (MaxU8(v) < 0x80) {
    uint16_t* units = reinterpret_cast<uint16_t*>(out);
    vst1q_u16(units, vmovl_u8(vget_low_u8(v)));
    vst1q_u16(units + 8, vmovl_u8(vget_high_u8(v)));
    return kDecodeBlock;
  }
  size_t prefix = 0;
  while (in[prefix] < 0x80) {
    out[prefix] = in[prefix];
    ++prefix;
  }
  return prefix;
}
#endif

#if defined(ORVIX_UTF8_AVX2)
// 32 units or bytes at a time where the block is all ASCII; answers 0 when it
// is not, and the 16-wide block then finds the prefix.
inline bool EncodeAscii32(const char16_t* in, char* out) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(0xFF80)))) return false;
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return true;
}

inline bool DecodeAscii32(const unsigned char* in, char16_t* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  if (_mm256_movemask_epi8(v) != 0) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                      _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
  return true;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The plain rule path.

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

// ---------------------------------------------------------------------------
// The coder the library uses.

int EncodeUtf8(const char16_t* input, int count, char* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const size_t units = static_cast<size_t>(count);
  if (output == nullptr || capacity <= 0) return Saturate(CountEncoded(input, units));

  const size_t cap = static_cast<size_t>(capacity);
  size_t i = 0;
  size_t p = 0;
  // Converts until the input ends or a sequence does not fit; `i` then names
  // the first unit not stored.
  while (i < units) {
    if (input[i] < 0x80) {
#if defined(ORVIX_UTF8_AVX2)
      while (i + 32 <= units && p + 32 <= cap && EncodeAscii32(input + i, output + p)) {
        i += 32;
        p += 32;
      }
#endif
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
        if (p >= cap) goto full;
        output[p++] = static_cast<char>(input[i++]);
      }
    }
    while (i < units) {
      const uint32_t u = input[i];
      if (u < 0x80) break;
      if (u < 0x800) {
        if (p + 1 >= cap) goto full;
        output[p] = Byte(0xC0 + (u >> 6));
        output[p + 1] = Byte(0x80 + (u & 0x3F));
        p += 2;
        i += 1;
      } else if (IsHighSurrogate(u)) {
        if (p + 3 >= cap) goto full;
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
        if (p + 2 >= cap) goto full;
        output[p] = Byte(0xE0 + (u >> 12));
        output[p + 1] = Byte(0x80 + ((u >> 6) & 0x3F));
        output[p + 2] = Byte(0x80 + (u & 0x3F));
        p += 3;
        i += 1;
      }
    }
  }
  if (p < cap) output[p] = 0;
  return Saturate(p);

full:
  // The unit at i did not fit, so the result exceeds the capacity and no
  // terminator fits either.
  return Saturate(p + CountEncoded(input + i, units - i));
}

int DecodeUtf8(const char* input, int count, char16_t* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  const size_t end = static_cast<size_t>(count);
  if (output == nullptr || capacity <= 0) {
    const ByteClassCounts classes = CountByteClasses(in, end);
    return Saturate(end - classes.continuations + classes.fourByteLeads);
  }

  const size_t cap = static_cast<size_t>(capacity);
  size_t i = 0;
  size_t n = 0;
  while (i < end) {
    if (in[i] < 0x80) {
#if defined(ORVIX_UTF8_AVX2)
      while (i + 32 <= end && n + 32 <= cap && DecodeAscii32(in + i, output + n)) {
        i += 32;
        n += 32;
      }
#endif
#if defined(ORVIX_UTF8_SSE2) || defined(ORVIX_UTF8_NEON)
      while (i + kDecodeBlock <= end && n + kDecodeBlock <= cap) {
        const size_t moved = DecodeAsciiBlock(in + i, output + n);
        i += moved;
        n += moved;
        if (moved != kDecodeBlock) break;
      }
#endif
      while (i < end && in[i] < 0x80) {
        if (n >= cap) goto full;
        output[n++] = in[i++];
      }
    }
    while (i < end) {
      const unsigned char b = in[i];
      if (b < 0x80) break;
      if (b < 0xC0 || b >= 0xF8) {
        if (n >= cap) goto full;
        output[n++] = kReplacement;
        i += 1;
      } else if (b < 0xE0) {
        if (n >= cap) goto full;
        if (i + 1 < end && IsContinuation(in[i + 1])) {
          output[n++] = static_cast<char16_t>(((b & 0x1F) << 6) + (in[i + 1] & 0x3F));
          i += 2;
        } else {
          output[n++] = kReplacement;
          i += 1;
        }
      } else if (b < 0xF0) {
        if (n >= cap) goto full;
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
        if (n + 1 >= cap) goto full;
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
    }
  }
  if (n < cap) output[n] = 0;
  return Saturate(n);

full:
  // Without room nothing after the current byte is examined: every
  // remaining byte adds 1, a four-byte lead 2. The result exceeds the
  // capacity, so no terminator is stored.
  return Saturate(n + (end - i) + CountByteClasses(in + i, end - i).fourByteLeads);
}

}  // namespace orvix::text
