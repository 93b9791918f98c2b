// The conversion dispatchers, the platform converters and the byte-wise
// fallbacks (see code_page_conversion.h). Nothing here allocates.
#include "text/code_page_conversion.h"

#include <climits>
#include <cstdint>

#include "platform/device.h"
#include "text/code_page_registry.h"
#include "text/table_conversion.h"
#include "text/utf8_coder.h"

namespace orvix::text {

namespace {

constexpr int kUtf8CodePage = 65001;

template <typename Unit>
int MeasureUpToZero(const Unit* text) {
  if (text == nullptr) return 0;
  // The count leaves the zero out. Text with no zero in its first INT_MAX units yields INT_MAX,
  // which both fallbacks answer with 0.
  int length = 0;
  while (length < INT_MAX && text[length] != 0) ++length;
  return length;
}

// The table registered for the code page, or null.
const CodePageTable* RegisteredTable(int codePage) {
  int index = FindCodePage(codePage);
  // A process without a registry ends here too, since FindCodePage then answers -1.
  if (index < 0) return nullptr;
  CodePageRegistry* registry = ProcessRegistry();
  return registry != nullptr ? registry->ItemAt(index) : nullptr;
}

}  // namespace

int NarrowText(int codePage, const char16_t* input, int count, char* output, int capacity) {
  if (input == nullptr || count < 0) count = 0;
  // Only size queries carry an empty text past this point. With an output the answer is 1 even at
  // capacity 0, where nothing is stored.
  if (count == 0 && output != nullptr) {
    if (capacity >= 1) output[0] = 0;
    return 1;
  }
  if (const CodePageTable* table = RegisteredTable(codePage); table != nullptr) {
    // A 0 hands the text on with the same arguments, so a table that refuses 5 units for 4 bytes
    // still leaves the later converters their try.
    if (int r = NarrowByTable(table, codePage, input, count, output, capacity); r != 0) return r;
  }
  if (codePage == kUtf8CodePage) {
    if (int r = EncodeUtf8(input, count, output, capacity); r != 0) return r;
  }
  if (int r = NarrowByPlatform(codePage, input, count, output, capacity); r != 0) return r;
  return NarrowFallback(codePage, input, count, output, capacity);
}

int WidenText(int codePage, const char* input, int count, char16_t* output, int capacity) {
  if (input == nullptr || count < 0) count = 0;
  if (count == 0 && output != nullptr) {
    if (capacity >= 1) output[0] = 0;
    return 1;
  }
  if (const CodePageTable* table = RegisteredTable(codePage); table != nullptr) {
    // The answer depends on the converter: 3 bytes with room for 10 units answer 4 here, while 3
    // units through NarrowByTable answer 3.
    if (int r = WidenByTable(table, codePage, input, count, output, capacity); r != 0) return r;
  }
  if (codePage == kUtf8CodePage) {
    if (int r = DecodeUtf8(input, count, output, capacity); r != 0) return r;
  }
  if (int r = WidenByPlatform(codePage, input, count, output, capacity); r != 0) return r;
  return WidenFallback(codePage, input, count, output, capacity);
}

int NarrowByPlatform(int codePage, const char16_t* input, int count, char* output, int capacity) {
  int r = platform::CurrentDevice()->WideCharToMultiByte(static_cast<platform::UINT>(codePage), 0, input, count,
                                                         output, capacity, nullptr, nullptr);
  if (r < 0) r = 0;  // a device that answers below 0 has failed
  // A result that fills the output exactly gets no zero, as with 5 bytes at capacity 5. After a
  // failure r is 0, so an output with room holds an empty text until the fallback overwrites it.
  if (output != nullptr && r >= 0 && r < capacity) output[r] = 0;
  return r;
}

int WidenByPlatform(int codePage, const char* input, int count, char16_t* output, int capacity) {
  int r = platform::CurrentDevice()->MultiByteToWideChar(static_cast<platform::UINT>(codePage), 0, input, count,
                                                         output, capacity);
  if (r < 0) r = 0;
  if (output != nullptr && r >= 0 && r < capacity) output[r] = 0;
  return r;
}

int NarrowFallback(int /*codePage*/, const char16_t* input, int count, char* output, int capacity) {
  // Without this, a null input with a positive count would be read in the loop.
  if (input == nullptr) count = 0;
  if (count < 0) count = MeasureUpToZero(input);
  if (count == INT_MAX) return 0;  // the answer count + 1 has no int
  if (output == nullptr || capacity == 0) return count + 1;
  // A count equal to the capacity passes: 4 units at capacity 4 store 4 bytes and no zero, yet
  // answer 5.
  if (count > capacity) return 0;
  for (int i = 0; i < count; ++i) {
    char16_t unit = input[i];
    unsigned low = unit & 0xFFu;
    // 0x0141 becomes 0x41, but 0x0100 becomes '?', since a zero byte would end the text early for
    // a reader that stops at zero.
    output[i] = low != 0 ? static_cast<char>(low) : unit != 0 ? '?' : '\0';
  }
  if (count < capacity) output[count] = 0;
  return count + 1;
}

int WidenFallback(int /*codePage*/, const char* input, int count, char16_t* output, int capacity) {
  if (input == nullptr) count = 0;
  // WidenText has already turned negative counts into 0, so this serves direct calls.
  if (count < 0) count = MeasureUpToZero(input);
  if (count == INT_MAX) return 0;
  if (output == nullptr || capacity == 0) return count + 1;
  if (count > capacity) return 0;
  for (int i = 0; i < count; ++i) {
    // Sign extension: bytes 0x80 to 0xFF become 0xFF80 to 0xFFFF.
    auto extended = static_cast<int16_t>(static_cast<signed char>(input[i]));
    // The step through uint16_t keeps the bit pattern, so -128 becomes 0xFF80, while 0x41 stays
    // 0x0041.
    output[i] = static_cast<char16_t>(static_cast<uint16_t>(extended));
  }
  if (count < capacity) output[count] = 0;
  return count + 1;
}

}  // namespace orvix::text
