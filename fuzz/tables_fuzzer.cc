// Differential fuzzing of NarrowByTable and WidenByTable against the plain
// statement of their rules in plain_tables.h, with the table and the text
// from the input.
//
// The table's kind is 1, 5 or any int; each of its nine rows is empty, a
// run of code points from a chosen start (Arabic letters, their
// presentation forms, Latin-1, ...) or raw input, with single entries
// overwritten from the input so that code points repeat. Narrowed text
// mixes units taken from the table with arbitrary ones. Each conversion runs
// at every capacity from 0 to past the need into a buffer of exactly that
// size, whose contents must equal the plain converter's, and once with a
// negative count over zero-terminated text. The table is then registered
// for its code page and the dispatchers must answer what the table answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/plain_tables.h"
#include "port/port_state.h"
#include "text/code_page_conversion.h"
#include "text/code_page_registry.h"
#include "text/table_conversion.h"

namespace orvix::fuzz {
namespace {

using text::CodePageTable;

// The runs are chosen for their edges as well as their scripts: 0xD800 fills a row with surrogate
// values, and a run from 0xFFF0 passes the end of 16 bits, which TableFrom lets wrap round to zero
// entries.
constexpr char16_t kRunStarts[] = {0x0621, 0x0600, 0xFE70, 0xFE80, 0xFEF0, 0x00A0, 0x0080, 0x0400, 0x05D0,
                                   0x2000, 0xD800, 0xFFF0, 0x0041, 0x0000};

CodePageTable TableFrom(FuzzedDataProvider& in) {
  CodePageTable table;
  // Zeroing the table first is what makes case 0 below an empty row: that case stores nothing and
  // relies on the zeros already there.
  std::memset(&table, 0, sizeof table);
  constexpr int kKinds[] = {1, 5, 5, 1, 0, 2, 8, 9, 100, -1, 16777216};
  table.kind = in.ConsumeBool() ? in.PickValueInArray(kKinds) : in.ConsumeIntegral<int32_t>();
  constexpr int kCodePages[] = {1252, 1256, 65001, 1251, 28596, 720};
  table.codePage = in.PickValueInArray(kCodePages);
  for (auto& row : table.rows) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: break;
      case 1:
      case 2: {
        const char16_t start = in.PickValueInArray(kRunStarts);
        // Step 0 repeats one code point through the whole row, so narrowing has 128 equal
        // candidates to choose from; step 2 leaves every second code point out of the row.
        const int step = in.ConsumeIntegralInRange(0, 2);
        // The cast keeps the low 16 bits. From 0xFFF0 with step 1, entry 15 is 0xFFFF and entry 16
        // is 0x10000, stored as 0, so the rest of the row counts up again from zero.
        for (int k = 0; k < 128; ++k) row[k] = static_cast<uint16_t>(start + step * k);
        break;
      }
      default:
        // FuzzedDataProvider gives the smallest value of the range once the input is used up, so a
        // raw row begun near the end of a short input is filled out with zeros.
        for (auto& entry : row) entry = in.ConsumeIntegral<uint16_t>();
        break;
    }
  }
  const int overrides = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < overrides; ++i) {
    // One flat index covers the nine rows of 128 entries: 300 is row 2, column 44, and the
    // largest, 1151, is row 8, column 127. The same entry may be drawn twice; the later value
    // stays.
    const int j = in.ConsumeIntegralInRange(0, 9 * 128 - 1);
    table.rows[j / 128][j % 128] = in.ConsumeBool() ? in.PickValueInArray(kPlainDualJoining)
                                                    : in.ConsumeIntegral<uint16_t>();
  }
  return table;
}

// Units may be zero, from an empty table entry or an arbitrary draw, so the text can hold a zero
// before its end. The counted conversions must carry on past it, while the measured ones stop
// there.
std::u16string UnitsFrom(FuzzedDataProvider& in, const CodePageTable& table) {
  std::u16string units;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 40);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: units.push_back(static_cast<char16_t>(in.ConsumeIntegralInRange(1, 0x7F))); break;
      case 1: {
        const int j = in.ConsumeIntegralInRange(0, 9 * 128 - 1);
        units.push_back(static_cast<char16_t>(table.rows[j / 128][j % 128]));
        break;
      }
      case 2: units.push_back(static_cast<char16_t>(in.ConsumeIntegralInRange(0x80, 0x100))); break;
      default: units.push_back(in.ConsumeIntegral<char16_t>()); break;
    }
  }
  return units;
}

// Half of the draws are held to 0x80 and above, the bytes that 128-entry rows can serve; the other
// half takes any byte, zero included, so measured text may end before the last byte.
std::string BytesFrom(FuzzedDataProvider& in) {
  std::string bytes;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 40);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const uint8_t b = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0x80, 0xFF) : in.ConsumeIntegral<uint8_t>();
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

// The text is shown as raw bytes, so callers pass a byte count: twice the number of units when
// narrowing, the plain length when widening. In the messages for measured text, capacity -1 stands
// for the negative count, not for the room that was given.
std::string Context(const char* what, const CodePageTable& table, const void* text, size_t bytes, int capacity) {
  return std::string(what) + " kind " + std::to_string(table.kind) + " of [" + Hex(text, bytes) + "] capacity " +
         std::to_string(capacity);
}

// Every comparison runs the library and the plain converter over the same input into two buffers
// with the same fill. As whole buffers are compared, a store made by only one of them past the end
// of the result shows up too, not just a wrong character.
void CheckNarrow(const CodePageTable& table, const std::u16string& text) {
  const int count = static_cast<int>(text.size());
  GuardedBuffer<char16_t> input(text.size() + 1, 0);  // zero-terminated for the measured form
  for (size_t i = 0; i < text.size(); ++i) input[i] = text[i];
  const size_t inBytes = text.size() * 2;
  const int need = text::NarrowByTable(&table, table.codePage, input.data(), count, nullptr, 0);
  // Under a table one unit becomes one byte, and one more is counted for the end, so 5 units need
  // 6 and an empty text still needs 1. Null output with capacity 0 asks for this size without
  // storing.
  ORVIX_FUZZ_CHECK(need == count + 1, Context("narrow size query", table, input.data(), inBytes, 0));
  // For 3 units this tries -1, 0, 1, 2, 3, 4 and 5: no room, each length that cuts the text short,
  // the exact need of 4, and one to spare. Both -1 and 0 come with a buffer of no elements, so not
  // even a terminator may be stored.
  for (int capacity = -1; capacity <= count + 2; ++capacity) {
    const size_t size = capacity < 0 ? 0 : static_cast<size_t>(capacity);
    GuardedBuffer<char> mine(size, '\x5A');
    GuardedBuffer<char> plain(size, '\x5A');
    const int r = text::NarrowByTable(&table, table.codePage, input.data(), count, mine.data(), capacity);
    const int want = PlainNarrowByTable(table, input.data(), count, plain.data(), capacity);
    ORVIX_FUZZ_CHECK(r == want && mine.SameAs(plain),
                     Context("narrow", table, input.data(), inBytes, capacity) + ": " + std::to_string(r) + " vs " +
                         std::to_string(want) + "\nstored [" + Hex(mine.data(), size) + "]\nplain  [" +
                         Hex(plain.data(), size) + "]");
  }
  // Negative count: measured up to the first zero unit.
  const int measuredLength = PlainMeasure(input.data());
  GuardedBuffer<char> mine(static_cast<size_t>(measuredLength) + 1, '\x5A');
  GuardedBuffer<char> plain(static_cast<size_t>(measuredLength) + 1, '\x5A');
  const int r = text::NarrowByTable(&table, table.codePage, input.data(), -1, mine.data(), measuredLength + 1);
  const int want = PlainNarrowByTable(table, input.data(), -1, plain.data(), measuredLength + 1);
  ORVIX_FUZZ_CHECK(r == want && mine.SameAs(plain), Context("narrow measured", table, input.data(), inBytes, -1));

  // Through the dispatcher, with the table registered for its code page.
  if (count > 0) {
    GuardedBuffer<char> viaDispatch(text.size() + 1, '\x5A');
    GuardedBuffer<char> direct(text.size() + 1, '\x5A');
    const int d = text::NarrowText(table.codePage, input.data(), count, viaDispatch.data(), count + 1);
    // The dispatcher is held against the direct call rather than the plain converter. That is
    // enough, because the loop above has already matched the direct call with the plain one at
    // this same capacity, count + 1.
    const int t = text::NarrowByTable(&table, table.codePage, input.data(), count, direct.data(), count + 1);
    ORVIX_FUZZ_CHECK(d == t && viaDispatch.SameAs(direct), Context("NarrowText", table, input.data(), inBytes, count + 1));
    // Code page 0 is asked only when the registered table is the one for 1252, and only for its
    // size; the bytes it would give are not compared.
    if (table.codePage == 1252) {
      const int zero = text::NarrowText(0, input.data(), count, nullptr, 0);
      ORVIX_FUZZ_CHECK(zero == count + 1, Context("NarrowText of code page 0", table, input.data(), inBytes, 0));
    }
  }
}

// The same checks as CheckNarrow in the other direction. Capacities and buffer sizes count UTF-16
// units here, so the stored text is twice as many bytes when it is printed, while the input is
// shown at its own length.
void CheckWiden(const CodePageTable& table, const std::string& text) {
  const int count = static_cast<int>(text.size());
  GuardedBuffer<char> input(text.size() + 1, 0);
  if (!text.empty()) std::memcpy(input.data(), text.data(), text.size());
  const int need = text::WidenByTable(&table, table.codePage, input.data(), count, nullptr, 0);
  ORVIX_FUZZ_CHECK(need == count + 1, Context("widen size query", table, input.data(), text.size(), 0));
  for (int capacity = -1; capacity <= count + 2; ++capacity) {
    const size_t size = capacity < 0 ? 0 : static_cast<size_t>(capacity);
    GuardedBuffer<char16_t> mine(size, 0x5A5A);
    GuardedBuffer<char16_t> plain(size, 0x5A5A);
    const int r = text::WidenByTable(&table, table.codePage, input.data(), count, mine.data(), capacity);
    const int want = PlainWidenByTable(table, input.data(), count, plain.data(), capacity);
    ORVIX_FUZZ_CHECK(r == want && mine.SameAs(plain),
                     Context("widen", table, input.data(), text.size(), capacity) + ": " + std::to_string(r) +
                         " vs " + std::to_string(want) + "\nstored [" + Hex(mine.data(), size * 2) + "]\nplain  [" +
                         Hex(plain.data(), size * 2) + "]");
  }
  // A zero byte inside the text ends the measured form early, so this length can be below count;
  // the buffers are sized from it and not from the text.
  const int measuredLength = PlainMeasure(input.data());
  GuardedBuffer<char16_t> mine(static_cast<size_t>(measuredLength) + 1, 0x5A5A);
  GuardedBuffer<char16_t> plain(static_cast<size_t>(measuredLength) + 1, 0x5A5A);
  const int r = text::WidenByTable(&table, table.codePage, input.data(), -1, mine.data(), measuredLength + 1);
  const int want = PlainWidenByTable(table, input.data(), -1, plain.data(), measuredLength + 1);
  ORVIX_FUZZ_CHECK(r == want && mine.SameAs(plain), Context("widen measured", table, input.data(), text.size(), -1));

  if (count > 0) {
    GuardedBuffer<char16_t> viaDispatch(text.size() + 1, 0x5A5A);
    GuardedBuffer<char16_t> direct(text.size() + 1, 0x5A5A);
    const int d = text::WidenText(table.codePage, input.data(), count, viaDispatch.data(), count + 1);
    const int t = text::WidenByTable(&table, table.codePage, input.data(), count, direct.data(), count + 1);
    ORVIX_FUZZ_CHECK(d == t && viaDispatch.SameAs(direct), Context("WidenText", table, input.data(), text.size(), count + 1));
  }
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix;
  using namespace orvix::fuzz;
  static FuzzDevice device;
  ScopedCurrentDevice scoped(&device);
  port::ResetStateForTesting();

  FuzzedDataProvider in(data, size);
  const text::CodePageTable table = TableFrom(in);
  text::CodePageRegistry registry;
  // The registry is local to this run, so the previous one must be put back before returning.
  // Otherwise the process would keep a pointer to a destroyed registry into the next input.
  text::CodePageRegistry* previous = text::SetProcessRegistryForTesting(&registry);
  registry.InsertCopy(&table, -1);

  // Up to four texts go through the same table and registry, so a conversion that disturbed either
  // of them can show in a later round.
  for (int round = 0; round < 4 && in.remaining_bytes() > 0; ++round) {
    if (in.ConsumeBool()) {
      CheckNarrow(table, UnitsFrom(in, table));
    } else {
      CheckWiden(table, BytesFrom(in));
    }
  }
  text::SetProcessRegistryForTesting(previous);
  return 0;
}
