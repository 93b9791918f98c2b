// The lane moves and small helpers that the two AVX2 loops of the UTF-8
// coder (utf8_coder_avx2_encode.cc, utf8_coder_avx2_decode.cc) share: the
// shuffle that gathers the kept bytes of each 128-bit half to its front,
// computed with vector steps or with pdep and pext, and a short copy out of
// a block assembled on the stack. Every helper is compiled for AVX2 and
// always inlined: a call would pass their vectors and small results through
// the stack. Internal to the coder; only where ORVIX_UTF8_AVX2 is defined.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_AVX2_H_
#define ORVIXPORT_TEXT_UTF8_CODER_AVX2_H_

#include "text/utf8_coder_paths.h"

#if defined(ORVIX_UTF8_AVX2)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvix::text::utf8 {

#define ORVIX_AVX2_INLINE ORVIX_AVX2_TARGET inline __attribute__((always_inline))

// pdep and pext, written out so that the block loops need no BMI2 target;
// they run only where the processor runs them fast. 32-bit x86 has them
// only on 32-bit registers: a 64-bit word is done as its two halves.
#if defined(__x86_64__)
inline __attribute__((always_inline)) uint64_t Deposit(uint64_t source, uint64_t mask) {
  uint64_t result;
  __asm__("pdepq %2, %1, %0" : "=r"(result) : "r"(source), "r"(mask));
  return result;
}
inline __attribute__((always_inline)) uint64_t Extract(uint64_t source, uint64_t mask) {
  uint64_t result;
  __asm__("pextq %2, %1, %0" : "=r"(result) : "r"(source), "r"(mask));
  return result;
}
#else
inline __attribute__((always_inline)) uint32_t Deposit32(uint32_t source, uint32_t mask) {
  uint32_t result;
  __asm__("pdepl %2, %1, %0" : "=r"(result) : "r"(source), "r"(mask));
  return result;
}
inline __attribute__((always_inline)) uint32_t Extract32(uint32_t source, uint32_t mask) {
  uint32_t result;
  __asm__("pextl %2, %1, %0" : "=r"(result) : "r"(source), "r"(mask));
  return result;
}
// The low half of the mask takes the first source bits, the high half the
// ones after them.
inline __attribute__((always_inline)) uint64_t Deposit(uint64_t source, uint64_t mask) {
  const uint32_t lowMask = static_cast<uint32_t>(mask);
  const uint64_t low = Deposit32(static_cast<uint32_t>(source), lowMask);
  const uint64_t high =
      Deposit32(static_cast<uint32_t>(source >> __builtin_popcount(lowMask)), static_cast<uint32_t>(mask >> 32));
  return low | high << 32;
}
// The bits the high half of the mask selects follow those of the low half.
inline __attribute__((always_inline)) uint64_t Extract(uint64_t source, uint64_t mask) {
  const uint32_t lowMask = static_cast<uint32_t>(mask);
  const uint64_t low = Extract32(static_cast<uint32_t>(source), lowMask);
  const uint64_t high = Extract32(static_cast<uint32_t>(source >> 32), static_cast<uint32_t>(mask >> 32));
  return low | high << __builtin_popcount(lowMask);
}
#endif

// The 64-bit word in the low lane of a vector, the high lane zero.
ORVIX_AVX2_INLINE __m128i LowWord(uint64_t word) {
#if defined(__x86_64__)
  return _mm_cvtsi64_si128(static_cast<long long>(word));
#else
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&word));
#endif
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

}  // namespace orvix::text::utf8

#endif  // ORVIX_UTF8_AVX2

#endif  // ORVIXPORT_TEXT_UTF8_CODER_AVX2_H_
