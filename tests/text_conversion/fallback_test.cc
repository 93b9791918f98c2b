// The byte-wise fallbacks behind the platform conversion.
#include <gtest/gtest.h>

#include <string>

#include "text/code_page_conversion.h"

namespace orvix::text {
namespace {

// The fallback keeps the low byte of each unit: U+0141 gives 0x41 and U+20AC gives 0xAC. A unit
// other than U+0000 whose low byte is zero, such as U+0100, gives '?' rather than a zero byte.
TEST(NarrowFallbackTest, EachUnitGivesOneByte) {
  struct Case {
    char16_t unit;
    char byte;
  };
  const Case cases[] = {
      {u'\u0041', '\x41'}, {u'\u00E9', '\xE9'}, {u'\u0141', '\x41'}, {u'\u0100', '?'},
      {u'\uFF00', '?'},    {u'\u0000', '\0'},   {u'\u20AC', '\xAC'}, {u'\u0080', '\x80'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "unit " << static_cast<int>(c.unit));
    char out[2] = {'#', '#'};
    // The answer counts the terminator: one unit plus the zero makes 2.
    EXPECT_EQ(NarrowFallback(1252, &c.unit, 1, out, 2), 2);
    EXPECT_EQ(out[0], c.byte);
    EXPECT_EQ(out[1], '\0');
  }
}

// Bytes from 0x80 up do not become Latin-1 characters: 0xE9 widens to U+FFE9, not U+00E9, because
// the sign bit fills the upper half of the unit.
TEST(WidenFallbackTest, EachByteIsSignExtended) {
  struct Case {
    char byte;
    char16_t unit;
  };
  const Case cases[] = {
      {'\x41', u'\u0041'}, {'\x7F', u'\u007F'}, {'\xE9', u'\uFFE9'}, {'\x80', u'\uFF80'},
      {'\xFF', u'\uFFFF'}, {'\0', u'\u0000'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte)));
    char16_t out[2] = {u'#', u'#'};
    EXPECT_EQ(WidenFallback(1252, &c.byte, 1, out, 2), 2);
    EXPECT_EQ(out[0], c.unit);
    EXPECT_EQ(out[1], u'\0');
  }
}

// Counting, capacity and terminator rules, the same for both directions.
struct CountCase {
  const char* name;
  int count;
  // False passes a null pointer as the output.
  bool output;
  int capacity;
  // Count plus one whenever the call succeeds, even at an exact fit where no terminator is stored;
  // 0 when the text does not fit.
  int expected;
  int stored;       // bytes (units) the conversion writes
  bool terminated;  // whether a zero follows them
};

// Capacity 0 or a null output makes the call a size query, while capacity -1 with an output is a
// failure.
const CountCase kCountCases[] = {
    {"size query", 3, false, 0, 4, 0, false},
    {"size query with output and capacity 0", 3, true, 0, 4, 0, false},
    {"size query without output but a capacity", 3, false, 5, 4, 0, false},
    {"room for the terminator", 3, true, 4, 4, 3, true},
    {"exact fit", 3, true, 3, 4, 3, false},
    {"too small", 3, true, 2, 0, 0, false},
    {"negative count is measured", -1, true, 8, 4, 3, true},
    {"negative count size query", -1, false, 0, 4, 0, false},
    {"count 0", 0, true, 4, 1, 0, true},
    {"negative capacity", 3, true, -1, 0, 0, false},
};

TEST(FallbackTest, CountCapacityAndTerminator) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(6, '#');
    EXPECT_EQ(NarrowFallback(0, u"abc", c.count, c.output ? bytes.data() : nullptr, c.capacity), c.expected);
    // Builds the whole buffer image, so a write beyond the result shows up too: count 3 with
    // capacity 4 gives "abc", a zero and two untouched '#'.
    std::string expectedBytes = std::string("abc").substr(0, static_cast<size_t>(c.stored));
    if (c.terminated) expectedBytes += '\0';
    expectedBytes.resize(6, '#');
    EXPECT_EQ(bytes, expectedBytes);

    std::u16string units(6, u'#');
    EXPECT_EQ(WidenFallback(0, "abc", c.count, c.output ? units.data() : nullptr, c.capacity), c.expected);
    // The text is ASCII, so widening the expected bytes one by one gives the expected units.
    EXPECT_EQ(units, std::u16string(expectedBytes.begin(), expectedBytes.end()));
  }
}

}  // namespace
}  // namespace orvix::text
