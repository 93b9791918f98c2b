// The AVX2 loop of the UTF-8 coder, UTF-16 -> UTF-8: ASCII 32 or 16 units
// at a time, and mixed blocks of 16 units of any sequences the rules
// convert without replacement (every unit's bytes formed in its lane by the
// standard formulas, pairs included, a high surrogate without its low one
// as "?"); the rest goes through the sequence steps. Without pext the lane
// moves are computed with vector steps, with it from the kept bits: the two
// forms are one template. No lookup tables are used.
//
// Nothing stays stored where the rules store nothing: a block stores whole
// vectors only where the sequences that follow are certain to overwrite the
// bytes past its own output (enough input left and enough room for it);
// near either end only a block's own output stays (see EncodeLastBlock).
#include "text/utf8_coder_avx2.h"

#if defined(ORVIX_UTF8_AVX2)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/utf8_coder_paths.h"
#include "text/utf8_coder_steps.h"

namespace orvix::text::utf8 {

namespace {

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
ORVIX_AVX2_INLINE int EncodeLoop(const char16_t* input, size_t units, char* output, size_t cap) {
  EncodePosition at;
  for (;;) {
    if (at.i + 33 <= units && at.p + 100 <= cap) EncodeBlocks<kPext>(input, units, output, cap, at);
    if (!EncodeLastBlock<kPext>(input, units, output, cap, at)) break;
  }
  if (!EncodeSteps(input, at.i, units, units, output, at.p, cap)) return EncodeFull(input, at.i, units, at.p);
  if (at.p < cap) output[at.p] = 0;
  return Saturate(at.p);
}

}  // namespace

ORVIX_AVX2_TARGET int EncodeAvx2(const char16_t* input, size_t units, char* output, size_t cap) {
  return EncodeLoop<false>(input, units, output, cap);
}

ORVIX_AVX2_TARGET int EncodeAvx2Pext(const char16_t* input, size_t units, char* output, size_t cap) {
  return EncodeLoop<true>(input, units, output, cap);
}

}  // namespace orvix::text::utf8

#endif  // ORVIX_UTF8_AVX2
