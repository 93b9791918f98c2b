// The UTF-8 coder. Two implementations of the same rules live here:
//
//  - the plain rule path (EncodeUtf8Scalar, DecodeUtf8Scalar), one unit or
//    byte at a time, which is the reference;
//  - the coder the library uses (EncodeUtf8, DecodeUtf8), which converts a
//    block of input at a time where the block allows it and, once the output
//    is full, counts the rest of the input without examining sequences.
//
// The fast coder relies on these facts of the rules:
//  1. a block of ASCII converts unit for byte, so a block may be moved at
//     once where every unit of the block fits the output;
//  2. with room for all of it, what a UTF-16 unit becomes depends only on
//     the unit and its neighbours (a high surrogate takes a following low
//     one and becomes "?" otherwise; a low one taken by the unit before adds
//     nothing), and UTF-8 whose every lead byte is followed by exactly the
//     continuation bytes it announces (no bytes 0xF8 to 0xFF) converts
//     sequence by sequence without replacement, so such blocks convert with
//     the standard formulas in vector lanes;
//  3. once one sequence has not fitted, no later one fits (the position only
//     grows), and from then on the result only counts: per UTF-16 unit 1, 2,
//     3 or 4 (a high surrogate counts 4 on its own) when encoding, and per
//     byte 1 (2 for a four-byte lead) when decoding.
// Everything else (surrogates, four-byte sequences, malformed input, the
// last bytes of the input and of the output) goes through the sequence
// steps below, which follow the rules one sequence at a time.
//
// Nothing stays stored where the rules store nothing: a block stores whole
// vectors only where the sequences that follow are certain to overwrite the
// bytes past its own output (enough input left and enough room for it);
// near either end only a block's own output stays: the block is written in
// place and the bytes past its output it covered are put back as they were
// (room allowing), or it is assembled on the stack and copied out. The last
// units or bytes of the input, fewer than a block, are converted as the end
// of the last block's worth of input, the lanes before them making nothing;
// past the input the lanes read zeros, in registers.
//
// Instruction sets: SSE2 blocks for ASCII on every x86-64; NEON blocks for
// ASCII on ARM; plain code elsewhere (and with ORVIXPORT_UTF8_NO_SIMD). On
// x86 processors with AVX2, found at run time (or at compile time with
// -mavx2), a second loop converts the mixed blocks of point 2 as well: 16
// UTF-16 units or 32 UTF-8 bytes at a time. No lookup tables are used: the
// lane moves are computed from the block itself (with pdep and pext where
// the processor runs them fast).
//
// Positions are counted in 64 bits, so no count can overflow; a result past
// INT_MAX is reported as INT_MAX.
#include "text/utf8_coder.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/utf8_coder_reference.h"

// ORVIXPORT_UTF8_NO_SIMD builds the portable scalar form on any machine.
#if defined(ORVIXPORT_UTF8_NO_SIMD)
#elif defined(__SSE2__)
#include <cpuid.h>
#include <immintrin.h>
#define ORVIX_UTF8_SSE2 1
#if defined(__AVX2__)
#define ORVIX_UTF8_AVX2_ALWAYS 1  // the compiler targets AVX2: no run-time check
#define ORVIX_UTF8_AVX2 1
#define ORVIX_AVX2_TARGET
#elif defined(__GNUC__) || defined(__clang__)
#define ORVIX_UTF8_AVX2 1  // compiled for AVX2 separately, chosen at run time
#define ORVIX_AVX2_TARGET __attribute__((target("avx2,popcnt")))
#endif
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
// Sequence steps: one sequence at a time, exactly by the rules, for a
// conversion (output given). Each answers false, having stored nothing and
// moved nothing, when the sequence at the current position does not fit;
// the caller then counts the rest.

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
// when one did not fit. Only the block loops use them (none on ARM).
[[maybe_unused]] inline bool EncodeSteps(const char16_t* input, size_t& i, size_t stop, size_t units, char* output,
                                         size_t& p, size_t cap) {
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

[[maybe_unused]] inline bool DecodeSteps(const unsigned char* in, size_t& i, size_t stop, size_t end,
                                         char16_t* output, size_t& n, size_t cap) {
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
int EncodeFull(const char16_t* input, size_t i, size_t units, size_t p) {
  return Saturate(p + CountEncoded(input + i, units - i));
}

// Without room nothing after the current byte is examined: every remaining
// byte adds 1, a four-byte lead 2.
int DecodeFull(const unsigned char* in, size_t i, size_t end, size_t n) {
  return Saturate(n + (end - i) + CountByteClasses(in + i, end - i).fourByteLeads);
}

// ---------------------------------------------------------------------------
// ASCII blocks of the portable loop. Each answers how many leading units of
// the block are ASCII (the block's size when all are) and, only when all
// are, has moved them.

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

// ---------------------------------------------------------------------------
// The portable loops: ASCII blocks, sequence steps for everything else.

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

// ---------------------------------------------------------------------------
// The AVX2 loop: ASCII 32 or 16 at a time, and mixed blocks of 16 units or
// bytes of any sequences the rules convert without replacement.

#if defined(ORVIX_UTF8_AVX2)

// Block helpers are always inlined: a call would pass their vectors and
// small results through the stack.
#define ORVIX_AVX2_INLINE ORVIX_AVX2_TARGET inline __attribute__((always_inline))

bool HasAvx2() {
#if defined(ORVIX_UTF8_AVX2_ALWAYS)
  return true;
#else
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
#endif
}

// Whether pdep and pext are single fast instructions: BMI2, except on AMD
// processors before family 0x19, which run them as long microcode.
bool HasFastPext() {
  static const bool fast = [] {
    if (!__builtin_cpu_supports("bmi2")) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool amdLike = ebx == 0x68747541u /* "Auth"enticAMD */ || ebx == 0x6F677948u /* "Hygo"nGenuine */;
    if (!amdLike) return true;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    unsigned family = (eax >> 8) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    return family >= 0x19;
  }();
  return fast;
}

// pdep and pext, written out so that the block loops need no BMI2 target;
// they run only where HasFastPext() said yes.
inline uint64_t Deposit(uint64_t source, uint64_t mask) {
  uint64_t result;
  __asm__("pdepq %2, %1, %0" : "=r"(result) : "r"(source), "r"(mask));
  return result;
}
inline uint64_t Extract(uint64_t source, uint64_t mask) {
  uint64_t result;
  __asm__("pextq %2, %1, %0" : "=r"(result) : "r"(source), "r"(mask));
  return result;
}

ORVIX_AVX2_INLINE __m256i Set16(int value) { return _mm256_set1_epi16(static_cast<short>(value)); }

// ---- lane moves ----

// Within each 128-bit half: the shuffle that gathers the kept bytes of the
// half to its front, in order (`dropped` marks the others). Every kept byte
// moves down by the number of dropped bytes before it in its half; the move
// is made in four steps of 1, 2, 4 and 8 lanes, each taking the lanes whose
// distance has that bit, smallest first, so no two kept bytes ever meet.
// The distance rides in the high nibble of each lane's index.
ORVIX_AVX2_INLINE __m256i GatherKept(__m256i dropped) {
  const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                        8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i zero = _mm256_setzero_si256();
  __m256i distance = _mm256_sub_epi8(zero, dropped);  // 1 per dropped lane
  distance = _mm256_add_epi8(distance, _mm256_slli_si256(distance, 1));
  distance = _mm256_add_epi8(distance, _mm256_slli_si256(distance, 2));
  distance = _mm256_add_epi8(distance, _mm256_slli_si256(distance, 4));
  distance = _mm256_add_epi8(distance, _mm256_slli_si256(distance, 8));
  // A kept lane k has distance <= k <= 15: shifted by 4 it stays in its byte.
  __m256i x = _mm256_andnot_si256(dropped, _mm256_or_si256(iota, _mm256_slli_epi16(distance, 4)));
  // Step s moves the lanes whose index has bit 4 + s, brought to the top of
  // its byte (blendv looks at the top bit of each byte).
  __m256i moving = _mm256_slli_epi16(x, 3);
  x = _mm256_or_si256(_mm256_blendv_epi8(x, zero, moving),
                      _mm256_srli_si256(_mm256_blendv_epi8(zero, x, moving), 1));
  moving = _mm256_slli_epi16(x, 2);
  x = _mm256_or_si256(_mm256_blendv_epi8(x, zero, moving),
                      _mm256_srli_si256(_mm256_blendv_epi8(zero, x, moving), 2));
  moving = _mm256_slli_epi16(x, 1);
  x = _mm256_or_si256(_mm256_blendv_epi8(x, zero, moving),
                      _mm256_srli_si256(_mm256_blendv_epi8(zero, x, moving), 4));
  x = _mm256_or_si256(_mm256_blendv_epi8(x, zero, x), _mm256_srli_si256(_mm256_blendv_epi8(zero, x, x), 8));
  return _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
}

// Byte lanes set where the bit of the 32-bit mask is set.
ORVIX_AVX2_INLINE __m256i LanesOf(uint32_t mask) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(mask)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
}

// With pext: a half's indices 0 to 15 are 4 bits each of one word, from
// which the kept ones are extracted at once and spread to bytes.
inline uint64_t KeptIndexNibbles(uint32_t kept16) {
  return Extract(0xFEDCBA9876543210u, Deposit(kept16 & 0xFFFF, 0x1111111111111111u) * 0xF);
}

// GatherKept from the kept bits (bits 0-15 the first half, 16-31 the
// second) with pext.
ORVIX_AVX2_INLINE __m128i GatherHalfByPext(uint32_t kept16) {
  const uint64_t nibbles = KeptIndexNibbles(kept16);
  return _mm_set_epi64x(static_cast<long long>(Deposit(nibbles >> 32, 0x0F0F0F0F0F0F0F0Fu)),
                        static_cast<long long>(Deposit(nibbles, 0x0F0F0F0F0F0F0F0Fu)));
}

ORVIX_AVX2_INLINE __m256i GatherKeptByPext(uint32_t kept) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(GatherHalfByPext(kept & 0xFFFF)),
                                 GatherHalfByPext(kept >> 16), 1);
}

// ---- UTF-16 -> UTF-8 ----

// Writes the sequences of 16 units one after the other, 4 bytes each, every
// one at the end of the previous sequence: dst must have 4 bytes of room
// past the sequences, which the next sequences (or the caller) overwrite.
// A lane of length 0 writes nothing that stays.
ORVIX_AVX2_INLINE size_t WriteLanes(__m256i low, __m256i high, const uint16_t* lengths, char* dst) {
  const __m256i a = _mm256_unpacklo_epi16(low, high);  // units 0-3, 8-11
  const __m256i b = _mm256_unpackhi_epi16(low, high);  // units 4-7, 12-15
  alignas(32) uint32_t words[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_store_si256(reinterpret_cast<__m256i*>(words + 8), _mm256_permute2x128_si256(a, b, 0x31));
  size_t p = 0;
  if (lengths == nullptr) {  // each word carries its length in byte 3
    for (uint32_t word : words) {
      std::memcpy(dst + p, &word, 4);
      p += word >> 24;
    }
  } else {
    for (size_t k = 0; k < 16; ++k) {
      std::memcpy(dst + p, &words[k], 4);
      p += lengths[k];
    }
  }
  return p;
}

// Whether the 16 units are eight pairs: a high surrogate in every even lane,
// a low one in every odd lane.
ORVIX_AVX2_INLINE bool AllPairs(__m256i v) {
  const __m256i surrogateBits = _mm256_set1_epi32(static_cast<int>(0xFC00FC00u));
  const __m256i pairBits = _mm256_set1_epi32(static_cast<int>(0xDC00D800u));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(v, surrogateBits), pairBits)) == -1;
}

// The four-byte sequences of the eight pairs of AllPairs, each formed in
// the 32-bit lane of its two units: 32 bytes in order.
ORVIX_AVX2_INLINE __m256i PairBytes(__m256i v) {
  const __m256i bits = _mm256_and_si256(v, _mm256_set1_epi32(0x03FF03FF));
  const __m256i cp =
      _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(0x3FF)), 10),
                                       _mm256_srli_epi32(bits, 16)),
                       _mm256_set1_epi32(0x10000));
  const __m256i byte0 = _mm256_srli_epi32(cp, 18);
  const __m256i byte1 = _mm256_and_si256(_mm256_srli_epi32(cp, 4), _mm256_set1_epi32(0x3F00));
  const __m256i byte2 = _mm256_and_si256(_mm256_slli_epi32(cp, 10), _mm256_set1_epi32(0x3F0000));
  const __m256i byte3 = _mm256_and_si256(_mm256_slli_epi32(cp, 24), _mm256_set1_epi32(0x3F000000));
  const __m256i bytes = _mm256_or_si256(_mm256_or_si256(byte0, byte1), _mm256_or_si256(byte2, byte3));
  return _mm256_or_si256(bytes, _mm256_set1_epi32(static_cast<int>(0x808080F0u)));
}

struct EncodedBlock {
  size_t consumed;  // units: 16, or 17 when the last lane took a pair
  size_t produced;  // bytes
};

// Encodes the 16 units v; `next` holds the unit after each (lane 15: the
// unit after the block, or 0 at the end of the input). Each unit's bytes are
// formed in a 32-bit lane: the one-, two- or three-byte sequence of its
// range; for a high surrogate before a low one the pair's four bytes (the
// low one then adds nothing); "?" for any other high surrogate.
template <bool kPext>
ORVIX_AVX2_INLINE EncodedBlock EncodeMixed16(__m256i v, __m256i next, char* dst, unsigned start = 0) {
  const __m256i flipped = _mm256_xor_si256(v, Set16(0x8000));
  const __m256i two = _mm256_cmpgt_epi16(flipped, Set16(0x807F));    // u >= 0x80
  const __m256i three = _mm256_cmpgt_epi16(flipped, Set16(0x87FF));  // u >= 0x800
  const __m256i low6 = Set16(0x3F);
  const __m256i tag = Set16(0x80);
  const __m256i last = _mm256_or_si256(_mm256_and_si256(v, low6), tag);
  const __m256i shifted6 = _mm256_srli_epi16(v, 6);
  const __m256i lead2 = _mm256_or_si256(shifted6, Set16(0xC0));
  const __m256i word2 = _mm256_or_si256(lead2, _mm256_slli_epi16(last, 8));
  if (_mm256_testz_si256(three, three)) {
    // One- and two-byte sequences only: each unit's bytes in its 16-bit
    // lane, then one shuffle per half drops the second byte of every ASCII
    // lane. dst must have 16 bytes of room past the sequences, which the
    // next sequences (or the caller) overwrite.
    const __m256i words = _mm256_blendv_epi8(v, word2, two);
    const uint32_t kept =
        (0x55555555u | (static_cast<uint32_t>(_mm256_movemask_epi8(two)) & 0xAAAAAAAAu)) & (~0u << (2 * start));
    const __m256i gather = kPext ? GatherKeptByPext(kept) : GatherKept(LanesOf(~kept));
    const __m256i packed = _mm256_shuffle_epi8(words, gather);
    const size_t low = static_cast<size_t>(__builtin_popcount(kept & 0xFFFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + low), _mm256_extracti128_si256(packed, 1));
    return {16, static_cast<size_t>(__builtin_popcount(kept))};
  }
  // Eight pairs from the first unit on, or the first unit and eight pairs
  // after it (the last one's low surrogate the unit after the block): the
  // pairs' 32 bytes go out in one store.
  if (start == 0 && AllPairs(v)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), PairBytes(v));
    return {16, 32};
  }
  if (start == 0 && AllPairs(next)) {
    // The first unit is followed by a high surrogate, so it stands alone (a
    // high surrogate is "?"); it is never a low one taken before the block.
    const uint32_t u = static_cast<uint32_t>(_mm256_cvtsi256_si32(v)) & 0xFFFF;
    uint32_t word;
    size_t size;
    if (u < 0x80) {
      word = u;
      size = 1;
    } else if (u < 0x800) {
      word = (0xC0 + (u >> 6)) | (0x80 + (u & 0x3F)) << 8;
      size = 2;
    } else if (IsHighSurrogate(u)) {
      word = '?';
      size = 1;
    } else {
      word = (0xE0 + (u >> 12)) | (0x80 + ((u >> 6) & 0x3F)) << 8 | (0x80 + (u & 0x3F)) << 16;
      size = 3;
    }
    std::memcpy(dst, &word, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size), PairBytes(next));
    return {17, size + 32};
  }
  const __m256i middle = _mm256_or_si256(_mm256_and_si256(shifted6, low6), tag);
  const __m256i lead3 = _mm256_or_si256(_mm256_srli_epi16(v, 12), Set16(0xE0));
  const __m256i word3 = _mm256_or_si256(lead3, _mm256_slli_epi16(middle, 8));
  __m256i low = _mm256_blendv_epi8(_mm256_blendv_epi8(v, word2, two), word3, three);
  // Lanes before `start` are not the block's: they make nothing.
  const __m256i before = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(start)),
                                            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m256i length = _mm256_andnot_si256(before, _mm256_sub_epi16(_mm256_sub_epi16(Set16(1), two), three));
  __m256i high = _mm256_and_si256(three, last);

  const __m256i surrogateBits = Set16(0xFC00);
  const __m256i isHigh = _mm256_cmpeq_epi16(_mm256_and_si256(v, surrogateBits), Set16(0xD800));
  if (_mm256_testz_si256(isHigh, isHigh)) {
    // No pairs: a low surrogate is a three-byte sequence like its range.
    high = _mm256_or_si256(high, _mm256_slli_epi16(length, 8));
    return {16, WriteLanes(low, high, nullptr, dst)};
  }
  const __m256i nextLow = _mm256_cmpeq_epi16(_mm256_and_si256(next, surrogateBits), Set16(0xDC00));
  const __m256i pair = _mm256_andnot_si256(before, _mm256_and_si256(isHigh, nextLow));
  const __m256i lone = _mm256_andnot_si256(before, _mm256_andnot_si256(nextLow, isHigh));
  // The lane after a pair's high surrogate holds its low one.
  const __m256i taken = _mm256_alignr_epi8(pair, _mm256_permute2x128_si256(pair, pair, 0x08), 14);
  // The pair's bytes from hp = code point >> 10 = (high & 0x3FF) + 0x40 and
  // the low surrogate's 10 bits.
  const __m256i hp = _mm256_add_epi16(_mm256_and_si256(v, Set16(0x3FF)), Set16(0x40));
  const __m256i byte0 = _mm256_or_si256(_mm256_srli_epi16(hp, 8), Set16(0xF0));
  const __m256i byte1 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(hp, 2), low6), tag);
  const __m256i byte2 = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(hp, Set16(3)), 4),
                                                        _mm256_and_si256(_mm256_srli_epi16(next, 6), Set16(0xF))),
                                        tag);
  const __m256i byte3 = _mm256_or_si256(_mm256_and_si256(next, low6), tag);
  low = _mm256_blendv_epi8(low, _mm256_or_si256(byte0, _mm256_slli_epi16(byte1, 8)), pair);
  high = _mm256_blendv_epi8(high, _mm256_or_si256(byte2, _mm256_slli_epi16(byte3, 8)), pair);
  low = _mm256_blendv_epi8(low, Set16('?'), lone);
  length = _mm256_blendv_epi8(length, Set16(4), pair);
  length = _mm256_blendv_epi8(length, Set16(1), lone);
  length = _mm256_andnot_si256(taken, length);
  alignas(32) uint16_t lengths[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lengths), length);
  const size_t produced = WriteLanes(low, high, lengths, dst);
  return {lengths[15] == 4 ? size_t{17} : size_t{16}, produced};
}

// ---- UTF-8 -> UTF-16 ----

// The units of 16 gathered sequences: `first` holds each one's first byte
// in both bytes of its lane, b and c the low 6 bits of the two bytes after
// it. A lane whose first byte is a continuation byte holds the second unit
// of a four-byte sequence, whose third and fourth bytes b and c are.
// The unit of every kind is formed in every lane, and the kind chosen by
// the first byte's top bits: blendv looks at the top bit of each byte,
// where shifting `first` by 1, 2 or 3 brings its next bits.
ORVIX_AVX2_INLINE __m256i SequenceUnits(__m256i first, __m256i b, __m256i c) {
  // t2 = a << 6 | b and t = a << 12 | b << 6 | c, in 16 bits: the bits of
  // the first byte's copy in the high byte are shifted out of what counts.
  const __m256i t2 = _mm256_or_si256(_mm256_slli_epi16(first, 6), b);
  const __m256i t = _mm256_or_si256(_mm256_slli_epi16(t2, 6), c);
  const __m256i two = _mm256_and_si256(t2, Set16(0x7FF));
  const __m256i lowUnit = _mm256_or_si256(_mm256_and_si256(t, Set16(0x3FF)), Set16(0xDC00));
  // A four-byte sequence's first unit: its value >> 10, less 0x40, in 10
  // bits, from t >> 4 = (a & 0xF) << 8 | b << 2 | c >> 4 (a value below
  // 0x10000, from an overlong form, wraps as the rules' arithmetic does).
  const __m256i highUnit = _mm256_or_si256(
      _mm256_and_si256(_mm256_add_epi16(_mm256_srli_epi16(t, 4), Set16(0x3C0)), Set16(0x3FF)), Set16(0xD800));
  __m256i units = _mm256_blendv_epi8(t, highUnit, _mm256_slli_epi16(first, 3));   // 0xF0 and up
  units = _mm256_blendv_epi8(two, units, _mm256_slli_epi16(first, 2));            // 0xE0 and up
  units = _mm256_blendv_epi8(lowUnit, units, _mm256_slli_epi16(first, 1));        // 0xC0 and up
  return _mm256_blendv_epi8(_mm256_and_si256(first, Set16(0xFF)), units, first);  // 0x80 and up
}

// What a block leaves to the next one: the continuation bytes at its start
// that sequences of this block take (bits 0 to 2), and whether its first
// byte holds the second unit of a four-byte sequence of this block.
struct Carry {
  uint32_t taken = 0;
  uint32_t lowUnit = 0;
};

struct DecodedBlock {
  bool ok;           // false: the block does not qualify
  size_t produced;   // units
  size_t low;        // of which from the first half
  Carry carry;
  __m256i first;     // the first half's units, then garbage
  __m256i second;    // the second half's
};

// The bytes a block's lanes are gathered from: each 16-byte half of the
// block in both 128-bit lanes of a vector (a shuffle only reads within a
// lane), as from the half's first byte, one byte on and two bytes on.
struct BlockSources {
  __m256i first0, first1, first2;    // bytes 0-15, 1-16, 2-17
  __m256i second0, second1, second2;  // bytes 16-31, 17-32, 18-33
};

// The 16 bytes at `bytes` in both lanes.
ORVIX_AVX2_INLINE __m256i BothLanes(const unsigned char* bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The sources of a block in memory with 35 readable bytes.
ORVIX_AVX2_INLINE BlockSources SourcesAt(const unsigned char* block) {
  return {BothLanes(block), BothLanes(block + 1), BothLanes(block + 2),
          BothLanes(block + 16), BothLanes(block + 17), BothLanes(block + 18)};
}

// The sources of a block held as its 32 bytes v, followed by the bytes in
// `after` (bits 0-23; zeros past the input).
ORVIX_AVX2_INLINE BlockSources SourcesOf(__m256i v, uint32_t after) {
  const __m256i first = _mm256_permute2x128_si256(v, v, 0x00);
  const __m256i second = _mm256_permute2x128_si256(v, v, 0x11);
  const __m256i next = _mm256_set1_epi32(static_cast<int>(after));
  return {first,
          _mm256_alignr_epi8(second, first, 1),
          _mm256_alignr_epi8(second, first, 2),
          second,
          _mm256_alignr_epi8(next, second, 1),
          _mm256_alignr_epi8(next, second, 2)};
}

// The shuffles that gather the kept bytes of each half of a block (bits
// 0-15 of `kept` the first half) to 16-bit lanes, in order: each kept
// byte's index within its half goes to both bytes of its lane, the first 8
// to the first 128-bit lane, the next 8 to the second. Lanes past the kept
// bytes take index 0.
struct HalfGathers {
  __m256i first;
  __m256i second;
};

ORVIX_AVX2_INLINE __m256i HalfGatherByPext(uint32_t kept16) {
  const uint64_t nibbles = KeptIndexNibbles(kept16);
  const __m128i low = _mm_cvtsi64_si128(static_cast<long long>(Deposit(nibbles, 0x0F0F0F0F0F0F0F0Fu)));
  const __m128i high = _mm_cvtsi64_si128(static_cast<long long>(Deposit(nibbles >> 32, 0x0F0F0F0F0F0F0F0Fu)));
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  return _mm256_unpacklo_epi8(both, both);
}

template <bool kPext>
ORVIX_AVX2_INLINE HalfGathers HalfGatherIndices(uint32_t kept) {
  if constexpr (kPext) {
    return {HalfGatherByPext(kept), HalfGatherByPext(kept >> 16)};
  } else {
    const __m256i packed = GatherKept(LanesOf(~kept));  // each half's indices in its lane
    const __m256i low = _mm256_unpacklo_epi8(packed, packed);
    const __m256i high = _mm256_unpackhi_epi8(packed, packed);
    return {_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31)};
  }
}

// The gathers of a block of nothing but two-, three- or four-byte
// sequences (no ASCII byte): their kept lanes repeat with the sequence
// length from the first one, `phase`, on, so the indices are computed from
// it: phase + 2j, phase + 3j, or phase plus 0, 1, 4, 5, 8, 9, ... for the
// lead and first continuation byte of each four-byte sequence. The second
// half's first kept lane is the phase less 16, modulo the length (the
// phase itself can exceed the length when the block starts with
// continuation bytes a sequence of the previous block takes). Any other
// block takes HalfGatherIndices.
ORVIX_AVX2_INLINE __m256i StepsFrom(__m256i steps, unsigned first) {
  return _mm256_add_epi8(steps, _mm256_set1_epi8(static_cast<char>(first)));
}

template <bool kPext>
ORVIX_AVX2_INLINE HalfGathers RunGathers(uint32_t kept) {
  const unsigned phase = static_cast<unsigned>(__builtin_ctz(kept | 0x80000000u));
  if (kept == 0x55555555u << phase) {
    const __m256i steps = _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,  //
                                           16, 16, 18, 18, 20, 20, 22, 22, 24, 24, 26, 26, 28, 28, 30, 30);
    return {StepsFrom(steps, phase), StepsFrom(steps, phase % 2)};  // 16 = 0 (mod 2)
  }
  if (kept == 0x49249249u << phase) {
    const __m256i steps = _mm256_setr_epi8(0, 0, 3, 3, 6, 6, 9, 9, 12, 12, 15, 15, 18, 18, 21, 21,  //
                                           24, 24, 27, 27, 30, 30, 33, 33, 36, 36, 39, 39, 42, 42, 45, 45);
    return {StepsFrom(steps, phase), StepsFrom(steps, (phase + 2) % 3)};  // 16 = 1 (mod 3)
  }
  if (kept == 0x33333333u << phase) {
    const __m256i steps = _mm256_setr_epi8(0, 0, 1, 1, 4, 4, 5, 5, 8, 8, 9, 9, 12, 12, 13, 13,  //
                                           16, 16, 17, 17, 20, 20, 21, 21, 24, 24, 25, 25, 28, 28, 29, 29);
    return {StepsFrom(steps, phase), StepsFrom(steps, phase % 4)};  // 16 = 0 (mod 4)
  }
  return HalfGatherIndices<kPext>(kept);
}

// Bit k is bit 7 - kShift of byte k of v: a 16-bit shift brings each byte's
// next bits to its top bit, where movemask reads them.
template <int kShift>
ORVIX_AVX2_INLINE uint32_t TopBits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, kShift)));
}

// Which of the three bytes after the 32 at `block` are continuation bytes
// (bit 0 the first), from a load that ends with them.
ORVIX_AVX2_INLINE uint32_t ContinuationsAfter(const unsigned char* block) {
  const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 3));
  // As signed bytes, 0x80 to 0xBF are exactly those below -64 (0xC0).
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), tail))) >> 29;
}

// The same of three bytes held in bits 0-23.
inline uint32_t ContinuationsOf(uint32_t bytes) {
  return static_cast<uint32_t>(IsContinuation(static_cast<unsigned char>(bytes))) |
         static_cast<uint32_t>(IsContinuation(static_cast<unsigned char>(bytes >> 8))) << 1 |
         static_cast<uint32_t>(IsContinuation(static_cast<unsigned char>(bytes >> 16))) << 2;
}

// Decodes the sequences that start among the 32 bytes of the block (35
// bytes are readable) when every lead byte there is followed by exactly the
// continuation bytes it announces and every continuation byte is announced,
// by a lead of this block or, as `carry` says, of the previous one; a
// sequence may run up to 3 bytes past the block. The first byte of each
// sequence (and, for a four-byte sequence, also its first continuation
// byte, the lane of its second unit) is gathered, for each half of the
// block, to the front of a vector of 16-bit lanes with one shuffle, and the
// units are formed there: the text is the first `low` units of `first`
// followed by the first produced - low of `second`.
// The block comes as its 32 bytes v0, its sources and which of the three
// bytes after it are continuation bytes, `afterCont` (byte 32 in bit 0).
// With `start` (0 to 31), only the bytes from lane `start` on are the
// block: those before it are neither decoded nor examined, and what
// `carry` says applies from that lane on.
template <bool kPext, bool kRuns>
ORVIX_AVX2_INLINE DecodedBlock DecodeMixed32(__m256i v0, const BlockSources& sources, uint32_t afterCont,
                                             Carry carry, unsigned start = 0) {
  const uint32_t inBlock = ~0u << start;
  const uint32_t nonAscii = static_cast<uint32_t>(_mm256_movemask_epi8(v0)) & inBlock;
  const uint32_t fromC0 = nonAscii & TopBits<1>(v0);
  const uint32_t cont = nonAscii & ~fromC0;  // 0x80 to 0xBF
  const uint32_t fromE0 = fromC0 & TopBits<2>(v0);
  const uint32_t fromF0 = fromE0 & TopBits<3>(v0);
  const DecodedBlock none{false, 0, 0, {}, v0, v0};
  if ((fromF0 & TopBits<4>(v0)) != 0) return none;  // bytes 0xF8 to 0xFF
  // The continuation bytes each lead announces; bits 32 to 34 are the
  // bytes after the block.
  const uint64_t expected = static_cast<uint64_t>(fromC0) << 1 | static_cast<uint64_t>(fromE0) << 2 |
                            static_cast<uint64_t>(fromF0) << 3;
  const uint64_t present = cont | static_cast<uint64_t>(afterCont & 7) << 32;
  if ((present & (expected | 0xFFFFFFFFu)) != (expected | carry.taken << start)) return none;
  const uint32_t lead4 = fromF0;
  const uint32_t kept = (~cont | (lead4 << 1) | carry.lowUnit << start) & inBlock;
  const size_t low = static_cast<size_t>(__builtin_popcount(kept & 0xFFFF));
  const size_t produced = static_cast<size_t>(__builtin_popcount(kept));

  const HalfGathers gathers =
      kRuns && nonAscii == 0xFFFFFFFFu ? RunGathers<kPext>(kept) : HalfGatherIndices<kPext>(kept);
  const __m256i gatherFirst = gathers.first;
  const __m256i gatherSecond = gathers.second;
  const __m256i low6 = Set16(0x3F);
  const __m256i first = SequenceUnits(_mm256_shuffle_epi8(sources.first0, gatherFirst),
                                      _mm256_and_si256(_mm256_shuffle_epi8(sources.first1, gatherFirst), low6),
                                      _mm256_and_si256(_mm256_shuffle_epi8(sources.first2, gatherFirst), low6));
  const __m256i second = SequenceUnits(_mm256_shuffle_epi8(sources.second0, gatherSecond),
                                       _mm256_and_si256(_mm256_shuffle_epi8(sources.second1, gatherSecond), low6),
                                       _mm256_and_si256(_mm256_shuffle_epi8(sources.second2, gatherSecond), low6));
  return {true, produced, low, {static_cast<uint32_t>(expected >> 32), lead4 >> 31},
          first, second};
}

// Completes, by the sequence steps' rules, what the last block left to the
// next one: skips the continuation bytes its sequences took and stores the
// second unit of a four-byte sequence whose first unit it stored (there is
// room: a block runs only with room for one unit more than it can make).
inline void FinishCarry(const unsigned char* in, size_t& i, char16_t* output, size_t& n, Carry carry) {
  if (carry.lowUnit != 0) {
    output[n++] = static_cast<char16_t>(0xDC00 + ((in[i + 1] & 0x0F) << 6) + (in[i + 2] & 0x3F));
  }
  i += (carry.taken & 1) + ((carry.taken >> 1) & 1) + ((carry.taken >> 2) & 1);
}

struct EncodePosition {
  size_t i = 0;  // input units
  size_t p = 0;  // output bytes
};

// The unit after each of the 16 at input[i]; past the end of the input a 0,
// which no pair takes, as for a high surrogate in the last unit.
ORVIX_AVX2_INLINE __m256i NextUnits(const char16_t* input, size_t i, size_t units, __m256i v) {
  return i + 17 <= units ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i + 1))
                         : _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 2);
}

// Converts block after block while 16 more units follow a block and fit
// (the most a block leaves past its sequences is 16 bytes: they overwrite
// it). Kept apart from the rest, so that nothing in its loop is a call and
// its constants stay in registers.
template <bool kPext>
ORVIX_AVX2_TARGET __attribute__((noinline)) void EncodeBlocks(const char16_t* input, size_t units, char* output,
                                                             size_t cap, EncodePosition& at) {
  const __m256i asciiBits = Set16(0xFF80);
  size_t i = at.i;
  size_t p = at.p;
  while (i + 33 <= units && p + 100 <= cap) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i + 16));
    if (_mm256_testz_si256(_mm256_or_si256(a, b), asciiBits)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + p),
                          _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
      i += 32;
      p += 32;
      continue;
    }
    if (_mm256_testz_si256(a, asciiBits)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + p),
                       _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
      i += 16;
      p += 16;
      continue;
    }
    const EncodedBlock block = EncodeMixed16<kPext>(a, NextUnits(input, i, units, a), output + p);
    i += block.consumed;
    p += block.produced;
  }
  at.i = i;
  at.p = p;
}

// Copies the `size` bytes of src (at most 64; src has 64 readable bytes)
// with two copies of a fixed size that overlap, instead of a call.
ORVIX_AVX2_INLINE void CopyShort(char* dst, const char* src, size_t size) {
  if (size >= 32) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + size - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), head);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size - 32), tail);
  } else if (size >= 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size - 16), tail);
  } else if (size >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + size - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + size - 8, &tail, 8);
  } else if (size >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + size - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + size - 4, &tail, 4);
  } else {
    for (size_t k = 0; k < size; ++k) dst[k] = src[k];
  }
}

// The last 1 to 15 units of the input (at least 16 in all) as one block,
// with room for 52 bytes, for EncodeLastBlock.
template <bool kPext>
ORVIX_AVX2_INLINE bool EncodeLastUnits(const char16_t* input, size_t units, char* output, size_t cap,
                                       EncodePosition& at) {
  const bool inPlace = at.p + 80 <= cap;
  alignas(32) char local[80];
  char* const dst = inPlace ? output + at.p : local;
  // The units are the last lanes of the 16 that end the input; the lanes
  // before them make nothing, and the unit after the last is 0, which no
  // pair takes (the last unit's high surrogate stays "?").
  const size_t left = units - at.i;
  if (inPlace) std::memcpy(local, output + at.p, 80);
  const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + units - 16));
  const EncodedBlock block =
      EncodeMixed16<kPext>(tail, NextUnits(input, units - 16, units, tail), dst, static_cast<unsigned>(16 - left));
  const size_t produced = block.produced;  // at most 46: 32 more are put back
  if (inPlace) {
    std::memcpy(output + at.p + produced, local + produced, 32);
  } else {
    CopyShort(output + at.p, local, produced);
  }
  at.i = units;
  at.p += produced;
  return true;
}

// One block near the end of the input or the output; only its own bytes
// stay stored. With 80 bytes of room it is written in place and the 16
// bytes past its sequences that it overwrites (32 for the last units) are
// put back as they were; else it is assembled on the stack and copied out.
// False when there is no room for it (16 units take at most 48 bytes, a
// pair after them 1 more).
template <bool kPext>
ORVIX_AVX2_INLINE bool EncodeLastBlock(const char16_t* input, size_t units, char* output, size_t cap,
                                       EncodePosition& at) {
  if (at.p + 52 > cap) return false;
  const bool inPlace = at.p + 80 <= cap;
  alignas(32) char local[80];
  char* const dst = inPlace ? output + at.p : local;
  if (at.i + 16 > units) return units >= 16 && at.i < units && EncodeLastUnits<kPext>(input, units, output, cap, at);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + at.i));
  if (_mm256_testz_si256(v, Set16(0xFF80))) {  // 16 bytes of ASCII, all stored
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + at.p),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    at.i += 16;
    at.p += 16;
    return true;
  }
  if (inPlace) std::memcpy(local, output + at.p, 80);
  const EncodedBlock block = EncodeMixed16<kPext>(v, NextUnits(input, at.i, units, v), dst);
  if (inPlace) {
    std::memcpy(output + at.p + block.produced, local + block.produced, 16);  // produced is at most 49
  } else {
    CopyShort(output + at.p, local, block.produced);
  }
  at.i += block.consumed;
  at.p += block.produced;
  return true;
}

template <bool kPext>
ORVIX_AVX2_TARGET int EncodeAvx2(const char16_t* input, size_t units, char* output, size_t cap) {
  EncodePosition at;
  for (;;) {
    if (at.i + 33 <= units && at.p + 100 <= cap) EncodeBlocks<kPext>(input, units, output, cap, at);
    if (!EncodeLastBlock<kPext>(input, units, output, cap, at)) break;
  }
  if (!EncodeSteps(input, at.i, units, units, output, at.p, cap)) return EncodeFull(input, at.i, units, at.p);
  if (at.p < cap) output[at.p] = 0;
  return Saturate(at.p);
}

struct DecodePosition {
  size_t i = 0;  // input bytes
  size_t n = 0;  // units
  Carry carry;
  bool blocked = false;  // stopped at a block that does not qualify
};

// Stores a block's units, 16 of each half: up to 16 units past the block's
// own units are overwritten as well, all within 32 units of dst.
ORVIX_AVX2_INLINE void StoreHalves(char16_t* dst, const DecodedBlock& block) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), block.first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + block.low), block.second);
}

// Converts block after block from `at` on while they qualify and the input
// and the output have room. Kept apart from the sequence steps, so that
// nothing in its loop is a call and its constants stay in registers.
template <bool kPext>
ORVIX_AVX2_TARGET __attribute__((noinline)) void DecodeBlocks(const unsigned char* in, size_t end, char16_t* output,
                                                             size_t cap, DecodePosition& at) {
  size_t i = at.i;
  size_t n = at.n;
  Carry carry = at.carry;
  bool blocked = false;
  // A block makes at most 32 units; one more unit of room lets the next
  // block or the steps complete a four-byte sequence this one began.
  while (i + 32 <= end && n + 33 <= cap) {
    // A block that starts with taken continuation bytes is never ASCII.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    if (_mm256_movemask_epi8(v) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
      i += 32;
      n += 32;
      continue;
    }
    if (i + 83 > end || n + 49 > cap) break;  // near the end: DecodeLastBlock
    // At least 48 more bytes follow the block and what it takes, which make
    // at least 16 units that fit: they overwrite the lanes past the block's
    // units.
    const unsigned char* block32 = in + i;
    const DecodedBlock block = DecodeMixed32<kPext, false>(
        v, SourcesAt(block32), ContinuationsAfter(block32), carry);
    if (!block.ok) {
      blocked = true;
      break;
    }
    StoreHalves(output + n, block);
    i += 32;
    n += block.produced;
    carry = block.carry;
  }
  at.i = i;
  at.n = n;
  at.carry = carry;
  at.blocked = blocked;
}

// Stores the first units of a block and nothing past them. With room for
// 64 units the halves are stored in place and the 32 units after the
// block's own, which they may cover, are put back as they were (they are
// saved before the block is decoded, so that the saving stores are done by
// then); else the halves are put together on the stack and copied out.
class OwnUnits {
 public:
  ORVIX_AVX2_INLINE OwnUnits(char16_t* dst, size_t room) : dst_(dst), inPlace_(room >= 64) {
    if (inPlace_) std::memcpy(saved_, dst, sizeof saved_);
  }

  ORVIX_AVX2_INLINE void Store(const DecodedBlock& block, size_t count) {
    if (inPlace_) {
      StoreHalves(dst_, block);
      std::memcpy(dst_ + count, saved_ + count, 64);
    } else {
      StoreHalves(saved_, block);  // the halves end by unit 32
      CopyShort(reinterpret_cast<char*>(dst_), reinterpret_cast<const char*>(saved_), count * 2);
    }
  }

 private:
  char16_t* dst_;
  bool inPlace_;
  alignas(32) char16_t saved_[64];
};

// The blocks near the end of the input or the output, of which only each
// block's own units are stored; stops where there is no room for a block
// or one does not qualify (then `blocked`).
template <bool kPext>
ORVIX_AVX2_INLINE void DecodeLastBlocks(const unsigned char* in, size_t end, char16_t* output, size_t cap,
                                        DecodePosition& at) {
  size_t i = at.i;
  size_t n = at.n;
  Carry carry = at.carry;
  bool blocked = false;
  while (i + 32 <= end && n + 33 <= cap) {
    const unsigned char* source = in + i;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    if (_mm256_movemask_epi8(v) == 0) {  // 32 units of ASCII, all stored
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
      i += 32;
      n += 32;
      continue;
    }
    // The bytes after the block; past the input they read as zero, which no
    // sequence takes as a continuation byte. There the loads one and two
    // bytes on are made from v and them.
    uint32_t afterCont;
    BlockSources sources;
    if (i + 35 <= end) {
      afterCont = ContinuationsAfter(source);
      sources = SourcesAt(source);
    } else {
      uint32_t afterBytes = 0;
      for (size_t k = 32; i + k < end; ++k) afterBytes |= static_cast<uint32_t>(source[k]) << (8 * (k - 32));
      afterCont = ContinuationsOf(afterBytes);
      sources = SourcesOf(v, afterBytes);
    }
    OwnUnits own(output + n, cap - n);
    const DecodedBlock block = DecodeMixed32<kPext, true>(v, sources, afterCont, carry);
    if (!block.ok) {
      blocked = true;
      break;
    }
    own.Store(block, block.produced);
    i += 32;
    n += block.produced;
    carry = block.carry;
  }
  // The last 1 to 31 bytes, as the last bytes of the 32 that end the input,
  // followed by zeros: a 0 byte is no continuation byte, so a sequence cut
  // by the end of the input leaves the block to the sequence steps. A block
  // that qualifies has taken every byte (it carries nothing).
  if (!blocked && i < end && end >= 32 && n + 33 <= cap) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + end - 32));
    OwnUnits own(output + n, cap - n);
    const DecodedBlock block =
        DecodeMixed32<kPext, false>(v, SourcesOf(v, 0), 0, carry, static_cast<unsigned>(32 - (end - i)));
    if (block.ok) {
      own.Store(block, block.produced);
      i = end;
      n += block.produced;
      carry = Carry{};
    }
  }
  at.i = i;
  at.n = n;
  at.carry = carry;
  at.blocked = blocked;
}

template <bool kPext>
ORVIX_AVX2_TARGET int DecodeAvx2(const unsigned char* in, size_t end, char16_t* output, size_t cap) {
  DecodePosition at;
  for (;;) {
    if (at.i + 83 <= end && at.n + 49 <= cap) DecodeBlocks<kPext>(in, end, output, cap, at);
    if (!at.blocked) DecodeLastBlocks<kPext>(in, end, output, cap, at);
    FinishCarry(in, at.i, output, at.n, at.carry);
    at.carry = Carry{};
    if (!at.blocked) break;
    at.blocked = false;
    const size_t stop = at.i + 32 < end ? at.i + 32 : end;
    if (!DecodeSteps(in, at.i, stop, end, output, at.n, cap)) return DecodeFull(in, at.i, end, at.n);
  }
  if (!DecodeSteps(in, at.i, end, end, output, at.n, cap)) return DecodeFull(in, at.i, end, at.n);
  if (at.n < cap) output[at.n] = 0;
  return Saturate(at.n);
}

#endif  // ORVIX_UTF8_AVX2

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
// The coder the library uses, on each of its paths.

bool CoderPathRuns(CoderPath path) {
  switch (path) {
    case CoderPath::kPortable:
      return true;
#if defined(ORVIX_UTF8_AVX2)
    case CoderPath::kAvx2:
      return HasAvx2();
    case CoderPath::kAvx2Pext:
      return HasAvx2() && HasFastPext();
#endif
    default:
      return false;
  }
}

CoderPath BestCoderPath() {
  static const CoderPath best = CoderPathRuns(CoderPath::kAvx2Pext) ? CoderPath::kAvx2Pext
                                : CoderPathRuns(CoderPath::kAvx2)   ? CoderPath::kAvx2
                                                                    : CoderPath::kPortable;
  return best;
}

namespace {

// The conversion on a path the processor runs.
int EncodeOnPath([[maybe_unused]] CoderPath path, const char16_t* input, int count, char* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const size_t units = static_cast<size_t>(count);
  if (output == nullptr || capacity <= 0) return Saturate(CountEncoded(input, units));
  const size_t cap = static_cast<size_t>(capacity);
#if defined(ORVIX_UTF8_AVX2)
  if (path == CoderPath::kAvx2Pext) return EncodeAvx2<true>(input, units, output, cap);
  if (path == CoderPath::kAvx2) return EncodeAvx2<false>(input, units, output, cap);
#endif
  return EncodePortable(input, units, output, cap);
}

int DecodeOnPath([[maybe_unused]] CoderPath path, const char* input, int count, char16_t* output, int capacity) {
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
#if defined(ORVIX_UTF8_AVX2)
  // Fewer than 32 bytes make no AVX2 block: the portable path's 16-byte
  // ASCII blocks serve them better.
  if (path == CoderPath::kAvx2Pext && end >= 32) return DecodeAvx2<true>(in, end, output, cap);
  if (path == CoderPath::kAvx2 && end >= 32) return DecodeAvx2<false>(in, end, output, cap);
#endif
  return DecodePortable(in, end, output, cap);
}

}  // namespace

int EncodeUtf8On(CoderPath path, const char16_t* input, int count, char* output, int capacity) {
  return EncodeOnPath(CoderPathRuns(path) ? path : CoderPath::kPortable, input, count, output, capacity);
}

int DecodeUtf8On(CoderPath path, const char* input, int count, char16_t* output, int capacity) {
  return DecodeOnPath(CoderPathRuns(path) ? path : CoderPath::kPortable, input, count, output, capacity);
}

int EncodeUtf8(const char16_t* input, int count, char* output, int capacity) {
  return EncodeOnPath(BestCoderPath(), input, count, output, capacity);
}

int DecodeUtf8(const char* input, int count, char16_t* output, int capacity) {
  return DecodeOnPath(BestCoderPath(), input, count, output, capacity);
}

}  // namespace orvix::text
