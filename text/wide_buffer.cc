// WideBuffer: one buffer of length + 20 units from the current device,
// filled by WidenText; a refused buffer throws std::bad_alloc.
#include "text/wide_buffer.h"

#include <climits>
#include <cstring>
#include <new>

#include "platform/device.h"
#include "text/code_page_conversion.h"
#include "text/default_code_page.h"

namespace orvix::text {

namespace {
// Added to the length of the text, so even an empty or null text gets a buffer of 20 units.
constexpr int kSpareUnits = 20;
}  // namespace

WideBuffer::WideBuffer(const char* text, int count, int codePage) {
  if (text == nullptr) {
    count = 0;
  } else if (count < 0) {
    size_t length = std::strlen(text);
    // The length is compared as size_t before the cast to int, which could otherwise turn a huge
    // length negative.
    if (length > static_cast<size_t>(INT_MAX - kSpareUnits)) throw std::bad_alloc();
    count = static_cast<int>(length);
  }
  // count is zero or more by now. The largest one accepted, INT_MAX - 20, gives a capacity of
  // exactly INT_MAX, so the sum below cannot overflow.
  if (count > INT_MAX - kSpareUnits) throw std::bad_alloc();
  int capacity = count + kSpareUnits;
  void* block = platform::CurrentDevice()->Allocate(static_cast<size_t>(capacity) * sizeof(char16_t));
  if (block == nullptr) throw std::bad_alloc();
  units = static_cast<char16_t*>(block);
  unitCapacity = capacity;
  if (codePage == 0) codePage = DefaultCodePage();
  if (WidenText(codePage, text, count, units, capacity) == 0) units[0] = 0;
}

WideBuffer::~WideBuffer() { platform::Free(units); }

}  // namespace orvix::text
