// The UTF-8 coder's entry points and the choice of its path. Two
// implementations of the same rules exist:
//
//  - the plain rule path (EncodeUtf8Scalar, DecodeUtf8Scalar, in
//    utf8_coder_plain.cc), one unit or byte at a time, which is the
//    reference;
//  - the coder the library uses (EncodeUtf8, DecodeUtf8), which converts a
//    block of input at a time where the block allows it and, once the output
//    is full, counts the rest of the input without examining sequences. Its
//    paths are listed in utf8_coder_paths.h; this file takes the best one
//    the processor runs and answers the size queries itself.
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
// steps (utf8_coder_steps.h), which follow the rules one sequence at a time.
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
// Instruction sets: SSE2 blocks for ASCII on x86 (x86-64, and 32-bit x86
// built with -msse2); NEON blocks for ASCII on ARM; plain code elsewhere
// (and with ORVIXPORT_UTF8_NO_SIMD). On x86 processors with AVX2, found at
// run time (or at compile time with -mavx2), a second loop converts the
// mixed blocks of point 2 as well: 16 UTF-16 units or 32 UTF-8 bytes at a
// time. No lookup tables are used: the lane moves are computed from the
// block itself (with pdep and pext where the processor runs them fast).
//
// Positions are counted in 64 bits, so no count can overflow; a result past
// INT_MAX is reported as INT_MAX.
#include "text/utf8_coder.h"

#include <cstddef>
#include <cstdint>

#include "text/utf8_coder_paths.h"
#include "text/utf8_coder_reference.h"
#include "text/utf8_coder_steps.h"

#if defined(ORVIX_UTF8_AVX2)
#include <cpuid.h>
#endif

namespace orvix::text {

namespace {

using utf8::Saturate;

#if defined(ORVIX_UTF8_AVX2)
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
#endif

}  // namespace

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

const char* PortableBlockSet() {
#if defined(ORVIX_UTF8_SSE2)
  return "SSE2";
#elif defined(ORVIX_UTF8_NEON)
  return "NEON";
#else
  return "none";
#endif
}

namespace {

// The conversion on a path the processor runs.
int EncodeOnPath([[maybe_unused]] CoderPath path, const char16_t* input, int count, char* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const size_t units = static_cast<size_t>(count);
  if (output == nullptr || capacity <= 0) return Saturate(utf8::CountEncoded(input, units));
  const size_t cap = static_cast<size_t>(capacity);
#if defined(ORVIX_UTF8_AVX2)
  if (path == CoderPath::kAvx2Pext) return utf8::EncodeAvx2Pext(input, units, output, cap);
  if (path == CoderPath::kAvx2) return utf8::EncodeAvx2(input, units, output, cap);
#endif
  return utf8::EncodePortable(input, units, output, cap);
}

int DecodeOnPath([[maybe_unused]] CoderPath path, const char* input, int count, char16_t* output, int capacity) {
  if (count <= 0) {
    if (output != nullptr && capacity >= 1) output[0] = 0;
    return 0;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  const size_t end = static_cast<size_t>(count);
  if (output == nullptr || capacity <= 0) {
    const utf8::ByteClassCounts classes = utf8::CountByteClasses(in, end);
    return Saturate(end - classes.continuations + classes.fourByteLeads);
  }
  const size_t cap = static_cast<size_t>(capacity);
#if defined(ORVIX_UTF8_AVX2)
  // Fewer than 32 bytes make no AVX2 block: the portable path's 16-byte
  // ASCII blocks serve them better.
  if (path == CoderPath::kAvx2Pext && end >= 32) return utf8::DecodeAvx2Pext(in, end, output, cap);
  if (path == CoderPath::kAvx2 && end >= 32) return utf8::DecodeAvx2(in, end, output, cap);
#endif
  return utf8::DecodePortable(in, end, output, cap);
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
