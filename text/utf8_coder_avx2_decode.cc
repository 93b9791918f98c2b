// The AVX2 loop of the UTF-8 coder, UTF-8 -> UTF-16: ASCII 32 bytes at a
// time, and mixed blocks of 32 bytes in which every lead byte is followed by
// exactly the continuation bytes it announces (no bytes 0xF8 to 0xFF): the
// first byte of each sequence is gathered to a 16-bit lane, where its unit
// is formed by the standard formulas. A block that does not qualify goes
// through the sequence steps, as does the rest near the ends. Without pext
// the lane moves are computed with vector steps, with it from the kept
// bits: the two forms are one template. No lookup tables are used.
//
// Nothing stays stored where the rules store nothing: a block stores whole
// vectors only where the units that follow are certain to overwrite the
// units past its own (enough input left and enough room for it); near
// either end only a block's own units stay (see OwnUnits). The last bytes
// of the input, fewer than a block, are decoded as the end of the 32 bytes
// that end the input, the lanes before them making nothing.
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
  const __m128i low = LowWord(Deposit(nibbles, 0x0F0F0F0F0F0F0F0Fu));
  const __m128i high = LowWord(Deposit(nibbles >> 32, 0x0F0F0F0F0F0F0F0Fu));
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
ORVIX_AVX2_INLINE int DecodeLoop(const unsigned char* in, size_t end, char16_t* output, size_t cap) {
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

}  // namespace

ORVIX_AVX2_TARGET int DecodeAvx2(const unsigned char* in, size_t end, char16_t* output, size_t cap) {
  return DecodeLoop<false>(in, end, output, cap);
}

ORVIX_AVX2_TARGET int DecodeAvx2Pext(const unsigned char* in, size_t end, char16_t* output, size_t cap) {
  return DecodeLoop<true>(in, end, output, cap);
}

}  // namespace orvix::text::utf8

#endif  // ORVIX_UTF8_AVX2
