// The fast UTF-8 coder's paths and the instruction sets they are built for.
// utf8_coder.cc chooses among them; each lives in its own file:
//
//   utf8_coder_portable.cc     the portable loops (ASCII blocks in SSE2,
//                              utf8_coder_sse2.h, or NEON, utf8_coder_neon.h,
//                              where compiled for) and the counting
//   utf8_coder_avx2_encode.cc  the AVX2 loop, UTF-16 -> UTF-8
//   utf8_coder_avx2_decode.cc  the AVX2 loop, UTF-8 -> UTF-16
//
// (their shared AVX2 lane moves in utf8_coder_avx2.h). Every path takes a
// count of at least 1 and an output with a capacity of at least 1, and
// answers as EncodeUtf8 and DecodeUtf8 promise. Internal to the coder.
//
// Instruction sets: SSE2 on every x86 compiler that targets it (x86-64, and
// 32-bit x86 with -msse2); AVX2 beside it on every x86, 32-bit x86 without
// SSE2 included, compiled separately and chosen at run time (or always,
// with -mavx2); NEON on ARM; plain code elsewhere and with
// ORVIXPORT_UTF8_NO_SIMD.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_PATHS_H_
#define ORVIXPORT_TEXT_UTF8_CODER_PATHS_H_

#include <cstddef>

#if defined(ORVIXPORT_UTF8_NO_SIMD)
#elif defined(__SSE2__)
#define ORVIX_UTF8_SSE2 1
#if defined(__AVX2__)
#define ORVIX_UTF8_AVX2_ALWAYS 1  // the compiler targets AVX2: no run-time check
#define ORVIX_UTF8_AVX2 1
#define ORVIX_AVX2_TARGET
#elif defined(__GNUC__) || defined(__clang__)
#define ORVIX_UTF8_AVX2 1  // compiled for AVX2 separately, chosen at run time
#define ORVIX_AVX2_TARGET __attribute__((target("avx2,popcnt")))
#endif
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
// 32-bit x86 without SSE2 at compile time: no SSE2 blocks, but the AVX2
// loop is compiled separately all the same and chosen at run time.
#define ORVIX_UTF8_AVX2 1
#define ORVIX_AVX2_TARGET __attribute__((target("avx2,popcnt")))
#elif defined(__ARM_NEON)
#define ORVIX_UTF8_NEON 1
#endif

namespace orvix::text::utf8 {

int EncodePortable(const char16_t* input, size_t units, char* output, size_t cap);
int DecodePortable(const unsigned char* in, size_t end, char16_t* output, size_t cap);

#if defined(ORVIX_UTF8_AVX2)
// Only where the processor runs AVX2 (the Pext forms: and fast pdep and
// pext).
ORVIX_AVX2_TARGET int EncodeAvx2(const char16_t* input, size_t units, char* output, size_t cap);
ORVIX_AVX2_TARGET int EncodeAvx2Pext(const char16_t* input, size_t units, char* output, size_t cap);
ORVIX_AVX2_TARGET int DecodeAvx2(const unsigned char* in, size_t end, char16_t* output, size_t cap);
ORVIX_AVX2_TARGET int DecodeAvx2Pext(const unsigned char* in, size_t end, char16_t* output, size_t cap);
#endif

}  // namespace orvix::text::utf8

#endif  // ORVIXPORT_TEXT_UTF8_CODER_PATHS_H_
