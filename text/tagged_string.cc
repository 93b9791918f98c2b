// TaggedString: the header before the characters, the growth rule, the
// append operations with their Reserve requests, AppendNumber's truncated
// digits, and the conversions AssignWide and Recode (see tagged_string.h).
#include "text/tagged_string.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/device.h"
#include "text/code_page_conversion.h"
#include "text/default_code_page.h"

namespace orvix::text {

namespace {

// The text of every null string. Never written.
const char kSharedEmptyText[1] = {0};

// Bytes beyond the request that a fresh block gets with slack (2 of which
// the slack itself adds).
constexpr int64_t kFreshSlackBytes = 13;
constexpr int64_t kSlackBytes = 2;
// A block made by growth holds this many bytes after its characters.
constexpr size_t kGrowthSpareBytes = 2;

constexpr const char kConversionFailureText[] = "utf16 error!";

// The tag of text in the system ANSI code page, and that code page's number
// for the conversions.
constexpr int kAnsiTag = 1;
constexpr int kSystemAnsiCodePage = 0;

uint16_t LowBits(int value) { return static_cast<uint16_t>(value); }

// The largest charCapacity a header can hold.
constexpr int64_t kMaxCapacity = INT32_MAX;

// A temporary block from the current device, released on every path; a
// size of 0 obtains none.
class DeviceBlock {
 public:
  explicit DeviceBlock(size_t bytes) : block_(bytes != 0 ? platform::CurrentDevice()->Allocate(bytes) : nullptr) {
    if (bytes != 0 && block_ == nullptr) throw std::bad_alloc();
    if (block_ != nullptr) std::memset(block_, 0, bytes);
  }
  DeviceBlock(const DeviceBlock&) = delete;
  DeviceBlock& operator=(const DeviceBlock&) = delete;
  ~DeviceBlock() { platform::Free(block_); }
  void* get() const { return block_; }

 private:
  void* block_;
};

// Bytes of Recode's buffer for a widening answer of `units`: 4 units more,
// so that a narrowing of all `units` never reads past it. Zeroed (by
// DeviceBlock): units a conversion leaves unwritten read as the end of the
// text.
size_t ZeroedUnitsBytes(int units) {
  if (units < 0 || units > INT32_MAX - 4) throw std::bad_alloc();
  return (static_cast<size_t>(units) + 4) * sizeof(char16_t);
}

}  // namespace

TaggedString::TaggedString(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  auto length = static_cast<int64_t>(std::strlen(text));
  ReserveBytes(length, true);
  std::memcpy(chars_, text, static_cast<size_t>(length) + 1);
}

TaggedString::TaggedString(const TaggedString& other) {
  if (other.chars_ == nullptr || other.chars_[0] == 0) return;
  auto length = static_cast<int64_t>(std::strlen(other.chars_));
  ReserveBytes(length, true);
  std::memcpy(chars_, other.chars_, static_cast<size_t>(length) + 1);
  if (int tag = other.CodePageTag(); tag != 0) SetTag(tag);
}

TaggedString& TaggedString::operator=(const TaggedString& other) {
  TaggedString copy(other);
  std::swap(chars_, copy.chars_);
  return *this;
}

TaggedString::TaggedString(TaggedString&& other) noexcept : chars_(std::exchange(other.chars_, nullptr)) {}

TaggedString& TaggedString::operator=(TaggedString&& other) noexcept {
  if (this != &other) {
    Release();
    chars_ = std::exchange(other.chars_, nullptr);
  }
  return *this;
}

void TaggedString::Release() {
  if (chars_ != nullptr) platform::Free(chars_ - sizeof(Header));
  chars_ = nullptr;
}

const char* TaggedString::Text() const { return chars_ != nullptr ? chars_ : kSharedEmptyText; }

TaggedString::Header TaggedString::ReadHeader() const {
  Header header;
  std::memcpy(&header, chars_ - sizeof(Header), sizeof(Header));
  return header;
}

void TaggedString::WriteHeader(const Header& header) { std::memcpy(chars_ - sizeof(Header), &header, sizeof(Header)); }

void TaggedString::SetTag(int tag) {
  Header header = ReadHeader();
  header.codePageTag = LowBits(tag);
  WriteHeader(header);
}

int TaggedString::Length() const { return chars_ != nullptr ? static_cast<int>(std::strlen(chars_)) : 0; }

int TaggedString::CharCapacity() const { return chars_ != nullptr ? ReadHeader().charCapacity : 0; }
int TaggedString::CodePageTag() const { return chars_ != nullptr ? ReadHeader().codePageTag : 0; }
int TaggedString::DecimalCount() const { return chars_ != nullptr ? ReadHeader().decimalCount : 1; }

int TaggedString::EffectiveCodePage() const {
  int tag = CodePageTag();
  return tag != 0 ? tag : DefaultCodePage();
}

void TaggedString::Reserve(int n, bool slack) { ReserveBytes(n, slack); }

void TaggedString::ReserveBytes(int64_t n, bool slack) {
  if (n < 0) return;
  if (slack) n += kSlackBytes;
  if (chars_ == nullptr) {
    int64_t capacity = slack ? n + kFreshSlackBytes : n;
    // The terminator needs a byte even when 0 bytes were asked for.
    if (capacity < 1) capacity = 1;
    if (capacity > kMaxCapacity) throw std::bad_alloc();
    void* block = platform::CurrentDevice()->Allocate(sizeof(Header) + static_cast<size_t>(capacity));
    if (block == nullptr) throw std::bad_alloc();
    chars_ = static_cast<char*>(block) + sizeof(Header);
    WriteHeader(Header{static_cast<int32_t>(capacity), LowBits(DefaultCodePage()), 1});
    chars_[0] = 0;
    return;
  }
  Header header = ReadHeader();
  if (n <= header.charCapacity) return;
  int64_t capacity = (3 * n) / 2 + 11;
  if (capacity > kMaxCapacity) throw std::bad_alloc();
  void* block =
      platform::CurrentDevice()->Allocate(sizeof(Header) + static_cast<size_t>(capacity) + kGrowthSpareBytes);
  if (block == nullptr) throw std::bad_alloc();
  char* chars = static_cast<char*>(block) + sizeof(Header);
  std::memcpy(chars, chars_, static_cast<size_t>(header.charCapacity));
  platform::Free(chars_ - sizeof(Header));
  chars_ = chars;
  header.charCapacity = static_cast<int32_t>(capacity);
  WriteHeader(header);
}

void TaggedString::AppendBytes(const char* text, int64_t length, int64_t request) {
  // Text inside this string's block moves with the block.
  int64_t aliasOffset = -1;
  if (chars_ != nullptr) {
    auto start = reinterpret_cast<uintptr_t>(chars_);
    auto at = reinterpret_cast<uintptr_t>(text);
    if (at >= start && at < start + static_cast<uintptr_t>(ReadHeader().charCapacity)) {
      aliasOffset = static_cast<int64_t>(at - start);
    }
  }
  int length0 = Length();
  ReserveBytes(request, true);
  if (aliasOffset >= 0) text = chars_ + aliasOffset;
  std::memmove(chars_ + length0, text, static_cast<size_t>(length));
  chars_[length0 + length] = 0;
}

void TaggedString::AssignText(const char* text) {
  if (text == nullptr || text[0] == 0) {
    if (chars_ != nullptr && chars_[0] != 0) chars_[0] = 0;
    return;
  }
  auto length = static_cast<int64_t>(std::strlen(text));
  // Text from this string's own block already fits, so no growth moves it.
  ReserveBytes(length + 1, false);
  std::memmove(chars_, text, static_cast<size_t>(length) + 1);
}

TaggedString& TaggedString::AppendText(const char* text) {
  if (text == nullptr) return *this;
  auto length = static_cast<int64_t>(std::strlen(text));
  AppendBytes(text, length, Length() + length);
  return *this;
}

void TaggedString::AppendChar(int ch) {
  char text[2] = {static_cast<char>(static_cast<unsigned char>(ch & 0xFF)), 0};
  int64_t length = text[0] != 0 ? 1 : 0;
  AppendBytes(text, length, Length() + length + 1);
}

TaggedString& TaggedString::AppendInt(int32_t v) {
  char digits[20];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, v);
  (void)error;  // 20 bytes hold every int32
  auto length = static_cast<int64_t>(end - digits);
  AppendBytes(digits, length, Length() + length + 1);
  return *this;
}

TaggedString& TaggedString::AppendNumber(double x) {
  int decimals = chars_ != nullptr ? ReadHeader().decimalCount : 1;
  if (decimals < 0) decimals = 1;
  TaggedString number;
  if (std::isnan(x)) {
    number.AppendText("nan");
  } else if (std::isinf(x)) {
    number.AppendText(x < 0 ? "-inf" : "inf");
  } else {
    if (x < 0) {
      number.AppendText("-");
      x = -x;
    }
    double integral;
    if (x < 2147483648.0) {
      auto i = static_cast<int32_t>(x);  // in range: truncation toward zero
      number.AppendInt(i);
      integral = i;
    } else {
      // Beyond int32 the integer part is written exactly: a double this
      // large is printed digit for digit by %.0f once it is integral.
      integral = std::trunc(x);
      char digits[320];
      std::snprintf(digits, sizeof digits, "%.0f", integral);
      number.AppendText(digits);
    }
    if (decimals > 0) {
      double fraction = x - integral;
      number.AppendText(".");
      // Digits go in through a small buffer so a long fraction is not
      // re-measured for every digit.
      char chunk[64];
      size_t used = 0;
      for (int k = 0; k < decimals; ++k) {
        fraction *= 10;
        auto digit = static_cast<int>(fraction);  // fraction lies in [0, 10)
        chunk[used++] = static_cast<char>('0' + digit);
        fraction -= digit;
        if (used == sizeof chunk - 1) {
          chunk[used] = 0;
          number.AppendText(chunk);
          used = 0;
        }
      }
      chunk[used] = 0;
      number.AppendText(chunk);
    }
  }
  return AppendTagged(number);
}

TaggedString& TaggedString::AppendTagged(const TaggedString& source) {
  const char* text = source.Text();
  auto length = static_cast<int64_t>(std::strlen(text));
  const bool wasNull = chars_ == nullptr;
  const bool wasEmpty = wasNull || chars_[0] == 0;
  const int oldTag = CodePageTag();
  if (wasEmpty) {
    int adopted = source.CodePageTag();
    if (adopted == 0) adopted = DefaultCodePage();
    if (wasNull) ReserveBytes(1, true);
    SetTag(adopted);
  }
  try {
    AppendBytes(text, length, Length() + length);
  } catch (...) {
    // Leave the target as it was.
    if (wasNull) {
      Release();
    } else if (wasEmpty) {
      SetTag(oldTag);
    }
    throw;
  }
  return *this;
}

void TaggedString::SetCodePage(int cp) {
  if (chars_ == nullptr) ReserveBytes(1, true);
  if (cp >= 0) SetTag(cp);
}

void TaggedString::SetDecimals(int n) {
  ReserveBytes(1, true);
  Header header = ReadHeader();
  header.decimalCount = static_cast<int16_t>(n);
  WriteHeader(header);
}

void TaggedString::AssignWide(const char16_t* text, int count) {
  if (text == nullptr) {
    AssignText(nullptr);
    return;
  }
  if (count < 0) {
    count = 0;
    while (count < INT32_MAX && text[count] != 0) ++count;
  }
  if (count == 0) {
    AssignText(nullptr);
    return;
  }
  // A tag of 1 says the text is in the system ANSI code page, which the
  // conversions know as 0 (1 would reach the platform as the OEM code page
  // and give text that contradicts its tag).
  int codePage = EffectiveCodePage();
  if (codePage == kAnsiTag) codePage = kSystemAnsiCodePage;
  const int size = NarrowText(codePage, text, count, nullptr, 0);
  if (size == 0) {
    AssignText(kConversionFailureText);
    return;
  }
  ReserveBytes(int64_t{size} + 11, true);
  // charCapacity >= size + 13 here, so size + 1 and the zero after it fit.
  const int capacity = size + 1;
  if (NarrowText(codePage, text, count, chars_, capacity) == 0) chars_[0] = 0;
  chars_[capacity] = 0;
}

void TaggedString::Recode(int target) {
  if (target < 0) target = DefaultCodePage();
  int source = EffectiveCodePage();
  if (source == target) return;
  const char* input = Text();
  const int length = Length();
  // Text tagged 1 is in the system ANSI code page, which the conversions
  // know as 0.
  if (source == kAnsiTag) source = kSystemAnsiCodePage;
  if (target == kAnsiTag) target = kSystemAnsiCodePage;

  int wideSize = WidenText(source, input, length, nullptr, 0);
  DeviceBlock block(ZeroedUnitsBytes(wideSize));
  auto* wide = static_cast<char16_t*>(block.get());
  const int widened = WidenText(source, input, length, wide, wideSize + 1);
  // Malformed UTF-8 can widen to more units than its size query counted
  // (every stray continuation byte becomes U+FFFD, the query counts it 0).
  // Narrowing only wideSize units would then drop the end of the text, so
  // the text is widened again into room for all of them: the answer of a
  // conversion that ran out of room counts every byte it could not store,
  // which bounds the units it needs.
  DeviceBlock larger(widened > wideSize ? ZeroedUnitsBytes(widened) : 0);
  if (widened > wideSize) {
    wide = static_cast<char16_t*>(larger.get());
    wideSize = WidenText(source, input, length, wide, widened + 1);
  }

  const int narrowSize = NarrowText(target, wide, wideSize, nullptr, 0);
  ReserveBytes(int64_t{narrowSize} + 20, true);
  // charCapacity >= narrowSize + 22 here.
  const int capacity = narrowSize + 10;
  if (NarrowText(target, wide, wideSize, chars_, capacity) == 0) chars_[0] = 0;
  chars_[capacity] = 0;
  // Text now in the system ANSI code page is tagged 1, not 0: a tag of 0
  // would read as defaultCodePage (65001 once the port is set up), and a
  // later Recode would then take ANSI bytes for UTF-8.
  SetTag(target == kSystemAnsiCodePage ? kAnsiTag : target);
}

}  // namespace orvix::text
