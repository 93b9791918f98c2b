// The NEON blocks of the portable path (ARM): 16 ASCII units or bytes
// moved at a time. Each block helper answers how many leading units of the
// block are ASCII (the block's size when all are) and, only when all are,
// has moved them. Internal to the coder.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_NEON_H_
#define ORVIXPORT_TEXT_UTF8_CODER_NEON_H_

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

namespace orvix::text::utf8 {

inline constexpr size_t kEncodeBlock = 16;
inline constexpr size_t kDecodeBlock = 16;

// The largest lane of v.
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

// Encoding: moves the block when it is all ASCII; answers the ASCII prefix.
// The NEON block never stores a mixed block whole, so it ignores `roomy`.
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

}  // namespace orvix::text::utf8

#endif  // ORVIXPORT_TEXT_UTF8_CODER_NEON_H_
