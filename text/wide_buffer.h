// A temporary UTF-16 copy of narrow text, for handing text of a code page
// to a caller that reads UTF-16.
//
// Promises: after construction `units` holds zero-terminated UTF-16 text
// (empty when no conversion could be made) in a buffer of `unitCapacity`
// units, which is the text's length + 20. The buffer comes from the current
// device and is released when the WideBuffer is destroyed. When the buffer
// cannot be obtained the constructor throws std::bad_alloc.
#ifndef ORVIXPORT_TEXT_WIDE_BUFFER_H_
#define ORVIXPORT_TEXT_WIDE_BUFFER_H_

#include <cstdint>

namespace orvix::text {

class WideBuffer {
 public:
  // Widens `count` bytes of `text` (negative: `text` is zero-terminated and
  // is measured; a null text is empty) from `codePage` (0:
  // DefaultCodePage(), text/default_code_page.h).
  WideBuffer(const char* text, int count, int codePage);
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;
  ~WideBuffer();

  char16_t* units = nullptr;  // owned; zero-terminated text
  int32_t unitCapacity = 0;   // units in the buffer
};

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_WIDE_BUFFER_H_
