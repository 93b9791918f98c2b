// The conversions between UTF-16 and narrow text of a code page.
//
// `NarrowText` (UTF-16 to a code page) and `WidenText` (a code page to
// UTF-16) try, in this order, and answer the first result that is not 0:
//   1. a code page table registered for the code page (code page 0 is
//      looked up as 1252),
//   2. for code page 65001, the library's UTF-8 coder,
//   3. the platform conversion (the code page reaches the device unchanged,
//      so 0 is the device's system ANSI code page),
//   4. the byte-wise fallback, which answers for any input that fits.
//
// Arguments of every converter here: the code page, the input (UTF-16 units
// when narrowing, bytes when widening), the count of input units, the output
// or null, and the output capacity (bytes when narrowing, UTF-16 units when
// widening). A null output or a capacity of 0 is a size query. The answers
// are each converter's own (see each function); callers add margins to size
// answers because some count a terminator and some do not.
//
// A count of 0 with an output stores an empty text (when the capacity is at
// least 1) and answers 1. The dispatchers treat a negative count as 0 (an
// empty text), for size queries too, and a null input as an empty text.
#ifndef ORVIXPORT_TEXT_CODE_PAGE_CONVERSION_H_
#define ORVIXPORT_TEXT_CODE_PAGE_CONVERSION_H_

#include "text/wide_buffer.h"

namespace orvix::text {

int NarrowText(int codePage, const char16_t* input, int count, char* output, int capacity);
int WidenText(int codePage, const char* input, int count, char16_t* output, int capacity);

// The device's WideCharToMultiByte / MultiByteToWideChar with flags 0: the
// length of the result without a terminator, 0 when the device cannot
// convert (unknown code page, empty input, output too small; a device
// answer below 0 counts as such a failure, so no caller sizes a buffer from
// it). A zero is
// stored after a result r when an output is given and 0 <= r < capacity.
int NarrowByPlatform(int codePage, const char16_t* input, int count, char* output, int capacity);
int WidenByPlatform(int codePage, const char* input, int count, char16_t* output, int capacity);

// Byte-wise fallbacks. A negative count is measured up to the terminating
// zero. Size query: count + 1. Count above the capacity: 0, nothing stored.
// Otherwise one byte (unit) per unit (byte), a zero when count < capacity,
// and the answer count + 1 (0 when that exceeds INT_MAX).
// Narrowing keeps the low 8 bits of a unit; a unit whose low 8 bits are 0
// but which is not 0 becomes "?". Widening sign-extends each byte
// (0xE9 becomes 0xFFE9).
int NarrowFallback(int codePage, const char16_t* input, int count, char* output, int capacity);
int WidenFallback(int codePage, const char* input, int count, char16_t* output, int capacity);

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_CODE_PAGE_CONVERSION_H_
