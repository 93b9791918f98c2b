// Building blocks of the command payloads: the texts of the three kinds,
// the two number forms of the formatted payloads, and the area a formatted
// payload is assembled in.
//
// Promises:
//   - A null text pointer reads as the empty text everywhere.
//   - Numbers are written without the C locale's help: SixDecimals gives
//     exactly what printf's "%f" gives in the "C" locale (correctly rounded,
//     "nan", "inf" and "-inf" included) whatever locale the calling program
//     has set, so a decimal comma can never split a field of the payload.
//   - A PayloadArea is never written past and never cuts its text: the
//     100-byte area in the object holds a payload of at most 99 bytes, a
//     longer one gets a device block of exactly its size. Whether the host
//     can take the line is the queue's decision (a message holds 1024
//     bytes), never this one's.
//   - Blocks come from platform::CurrentDevice()->Allocate; when one cannot
//     be obtained, std::bad_alloc is thrown (the export guard makes it a
//     status) and nothing is sent.
#ifndef ORVIXPORT_PORT_COMMAND_PAYLOAD_H_
#define ORVIXPORT_PORT_COMMAND_PAYLOAD_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "text/tagged_string.h"

namespace orvix::port {

// Host bytes: the caller's narrow text as it is; null is the empty text.
inline const char* HostText(const char* text) { return text == nullptr ? "" : text; }

// A UTF-16 text narrowed into defaultCodePage in a string of its own; a
// null or empty text leaves the string empty.
text::TaggedString WideText(const char16_t* text);

// ANSI text recoded in place: `payload` is tagged with the system ANSI code
// page and converted to defaultCodePage.
void RecodeAnsiPayload(text::TaggedString& payload);

// The "%f" form of a number: optional minus sign, integer part, point, six
// decimals; "nan", "-nan", "inf", "-inf" for the special values.
class SixDecimals {
 public:
  explicit SixDecimals(double value);
  std::string_view View() const { return {chars_, length_}; }

 private:
  // The longest form is -DBL_MAX: a sign, 309 digits, a point, 6 decimals.
  static constexpr size_t kMaxChars = 320;
  char chars_[kMaxChars];
  size_t length_ = 0;
};

// The "%d" form of an integer.
class Decimal {
 public:
  explicit Decimal(int32_t value);
  std::string_view View() const { return {chars_, length_}; }

 private:
  char chars_[12];  // "-2147483648"
  size_t length_ = 0;
};

// A payload made of pieces written one after the other, zero-terminated.
class PayloadArea {
 public:
  // Bytes of the area in the object: at most 99 payload bytes and the zero.
  static constexpr size_t kAreaBytes = 100;

  // The pieces joined, in the 100-byte area when they fit and in a device
  // block of their length + 1 bytes otherwise.
  explicit PayloadArea(std::initializer_list<std::string_view> pieces);
  // The pieces joined in a device block of at least `minimumBlockBytes`
  // bytes, more when the payload needs it (a heap payload of its own).
  PayloadArea(size_t minimumBlockBytes, std::initializer_list<std::string_view> pieces);
  PayloadArea(const PayloadArea&) = delete;
  PayloadArea& operator=(const PayloadArea&) = delete;
  ~PayloadArea();

  const char* Text() const { return text_; }
  size_t Length() const { return length_; }
  // Whether the payload lives in a device block rather than in the area.
  bool InBlock() const { return block_ != nullptr; }

 private:
  void Assemble(size_t minimumBlockBytes, bool blockAlways, std::initializer_list<std::string_view> pieces);

  char area_[kAreaBytes];
  void* block_ = nullptr;
  char* text_ = area_;
  size_t length_ = 0;
};

}  // namespace orvix::port

#endif  // ORVIXPORT_PORT_COMMAND_PAYLOAD_H_
