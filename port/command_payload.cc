/*
 * Turns a caller's texts and numbers into the bytes of a command payload. Numbers are formatted
 * into buffers inside their own objects and handed on as views, which PayloadArea joins in two
 * passes: it measures everything first, picks the area or a device block, then copies. The views
 * own nothing, so the number objects must live until the PayloadArea constructor returns.
 */
#include "port/command_payload.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "platform/device.h"

namespace orvix::port {

namespace {

constexpr int kAnsiCodePageTag = 1;     // the system ANSI code page
constexpr int kDefaultCodePageTarget = -1;  // Recode: defaultCodePage
constexpr int kFixedDecimals = 6;

// The early return matters because an empty view may hold a null pointer, which memcpy must not be
// given even for zero bytes.
size_t CopyInto(char* out, std::string_view text) {
  if (text.empty()) return 0;
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace

text::TaggedString WideText(const char16_t* text) {
  text::TaggedString converted;
  converted.AssignWide(text, -1);
  return converted;
}

void RecodeAnsiPayload(text::TaggedString& payload) {
  payload.SetCodePage(kAnsiCodePageTag);
  payload.Recode(kDefaultCodePageTarget);
}

SixDecimals::SixDecimals(double value) {
  // printf's forms of the special values; to_chars writes the same, but a
  // NaN's sign is spelt out here so both agree on every platform.
  if (std::isnan(value)) {
    // A NaN compares false with everything, so its sign has to come from the sign bit.
    length_ = CopyInto(chars_, std::signbit(value) ? "-nan" : "nan");
    return;
  }
  if (std::isinf(value)) {
    length_ = CopyInto(chars_, value < 0 ? "-inf" : "inf");
    return;
  }
  const std::to_chars_result result =
      std::to_chars(chars_, chars_ + kMaxChars, value, std::chars_format::fixed, kFixedDecimals);
  if (result.ec != std::errc()) throw std::bad_alloc();  // cannot happen: kMaxChars holds -DBL_MAX
  length_ = static_cast<size_t>(result.ptr - chars_);
}

Decimal::Decimal(int32_t value) {
  const std::to_chars_result result = std::to_chars(chars_, chars_ + sizeof chars_, value);
  length_ = static_cast<size_t>(result.ptr - chars_);
}

PayloadArea::PayloadArea(std::initializer_list<std::string_view> pieces) { Assemble(0, false, pieces); }

PayloadArea::PayloadArea(size_t minimumBlockBytes, std::initializer_list<std::string_view> pieces) {
  Assemble(minimumBlockBytes, true, pieces);
}

// Assemble throws only while block_ is still null, so a constructor that fails leaves no block
// behind.
PayloadArea::~PayloadArea() { platform::Free(block_); }

void PayloadArea::Assemble(size_t minimumBlockBytes, bool blockAlways,
                           std::initializer_list<std::string_view> pieces) {
  size_t length = 0;
  for (std::string_view piece : pieces) {
    // Leaves room for the zero too, so that length + 1 cannot wrap round to a tiny block.
    if (piece.size() > std::numeric_limits<size_t>::max() - 1 - length) throw std::bad_alloc();
    length += piece.size();
  }
  // A 99-byte payload needs 100 and stays in the area; 100 bytes need 101 and take a block.
  const size_t needed = length + 1;
  if (blockAlways || needed > kAreaBytes) {
    const size_t blockBytes = needed > minimumBlockBytes ? needed : minimumBlockBytes;
    block_ = platform::CurrentDevice()->Allocate(blockBytes);
    if (block_ == nullptr) throw std::bad_alloc();
    text_ = static_cast<char*>(block_);
  }
  size_t at = 0;
  for (std::string_view piece : pieces) at += CopyInto(text_ + at, piece);
  text_[at] = '\0';
  length_ = at;
}

}  // namespace orvix::port
