// Conversion through code page tables: the plain mapping of kind 1, the
// contextual forms of kind 5 chosen by the joining classes of the
// neighbours, the counting rules, and tables of other kinds (which must
// never make a converter read outside the table: each table here lives in a
// heap block of its exact size, so AddressSanitizer sees any such read).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/text_conversion/conversion_test_devices.h"
#include "text/code_page_conversion.h"
#include "text/table_conversion.h"

namespace orvix::text {
namespace {

using orvix::testing::IconvTestDevice;
using orvix::testing::ScopedDevice;
using orvix::testing::ScopedRegistry;

std::unique_ptr<CodePageTable> NewTable(int codePage, int kind) {
  auto table = std::make_unique<CodePageTable>();
  *table = CodePageTable{};
  table->codePage = codePage;
  table->kind = kind;
  return table;
}

// A kind 1 table. Row 0: 0x80 -> U+20AC (entry 0, which widening never
// reads), 0x81 -> U+0100, 0x85 -> U+0416, 0x87 -> U+0416 as well, 0xE9 ->
// U+00E9. Row 1: entry 0 U+2603 (searched by narrowing), entry 1 U+2604
// (not searched).
std::unique_ptr<CodePageTable> PlainTable() {
  auto table = NewTable(1299, kTableKindPlain);
  table->rows[0][0x00] = 0x20AC;
  table->rows[0][0x01] = 0x0100;
  table->rows[0][0x05] = 0x0416;
  table->rows[0][0x07] = 0x0416;
  table->rows[0][0x69] = 0x00E9;
  table->rows[1][0x00] = 0x2603;
  table->rows[1][0x01] = 0x2604;
  return table;
}

// The form of byte 0x80 + k in row r (1 isolated, 2 initial, 3 medial,
// 4 final): a private-use value that names both.
constexpr char16_t Form(int row, int k) { return static_cast<char16_t>(0xE000 + row * 0x100 + k); }

constexpr char16_t kBeh = 0x0628;    // dual-joining
constexpr char16_t kTeh = 0x062A;    // dual-joining
constexpr char16_t kAlef = 0x0627;   // right-joining
constexpr char16_t kDal = 0x062F;    // right-joining
constexpr char16_t kHamza = 0x0621;  // joins neither side
constexpr char16_t kTatweel = 0x0640;

// A kind 5 table. Row 0 holds the nominal letters: 0xC1 beh, 0xC2 teh,
// 0xC3 alef, 0xC4 hamza, 0xC5 tatweel, 0xC6 dal, and 0xD0 U+00E9 (no
// Arabic letter). Rows 1 to 4 hold Form(row, k) for every entry, except
// row 2 entry 9, which holds U+0698 like row 0 entry 5. Row 5 entry 0 holds
// U+2605 (searched by narrowing), entry 1 U+2606 (not searched).
std::unique_ptr<CodePageTable> ArabicTable() {
  auto table = NewTable(1298, kTableKindArabic);
  table->rows[0][0x41] = kBeh;
  table->rows[0][0x42] = kTeh;
  table->rows[0][0x43] = kAlef;
  table->rows[0][0x44] = kHamza;
  table->rows[0][0x45] = kTatweel;
  table->rows[0][0x46] = kDal;
  table->rows[0][0x50] = 0x00E9;
  for (int row = 1; row <= 4; ++row)
    for (int k = 0; k < 128; ++k) table->rows[row][k] = Form(row, k);
  table->rows[0][0x05] = 0x0698;
  table->rows[2][0x09] = 0x0698;
  table->rows[5][0x00] = 0x2605;
  table->rows[5][0x01] = 0x2606;
  return table;
}

std::string Narrow(const CodePageTable& table, const std::u16string& text) {
  std::string out(text.size() + 1, '#');
  const int count = static_cast<int>(text.size());
  EXPECT_EQ(NarrowByTable(&table, 0, text.data(), count, out.data(), count + 1), count);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

std::u16string Widen(const CodePageTable& table, const std::string& bytes) {
  std::u16string out(bytes.size() + 1, u'#');
  const int count = static_cast<int>(bytes.size());
  EXPECT_EQ(WidenByTable(&table, 0, bytes.data(), count, out.data(), count + 1), count + 1);
  EXPECT_EQ(out.back(), u'\0');
  out.pop_back();
  return out;
}

struct NarrowCase {
  const char* name;
  std::u16string text;
  std::string bytes;
};

struct WidenCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

TEST(PlainTableTest, NarrowsThroughRowZeroAndTheFirstEntryOfRowOne) {
  const auto table = PlainTable();
  const NarrowCase cases[] = {
      {"units below 0x80 stand for themselves", u"Az\u007F", "Az\x7F"},
      {"the zero unit", std::u16string(1, u'\0'), std::string(1, '\0')},
      {"a row 0 entry", u"\u00E9", "\xE9"},
      {"entry 0 is searched", u"\u20AC", "\x80"},
      {"the last match wins", u"\u0416", "\x87"},
      {"entry 128 is searched", u"\u2603", "\x80"},
      {"entry 129 is not", u"\u2604", "?"},
      {"U+0080 is searched like any other unit", u"\u0080", "?"},
      {"a unit no entry holds", u"\u4E2D", "?"},
      {"a text", u"a\u0100b\u00E9", "a\x81" "b\xE9"},
  };
  for (const NarrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(*table, c.text), c.bytes);
  }
}

TEST(PlainTableTest, WidensThroughRowZero) {
  const auto table = PlainTable();
  const WidenCase cases[] = {
      {"bytes below 0x80 stand for themselves", "Az", u"Az"},
      {"byte 0x80 stands for itself, whatever entry 0 holds", "\x80", u"\u0080"},
      {"upper bytes", "\x81\x85\xE9", u"\u0100\u0416\u00E9"},
      {"an empty entry", "\xFF", std::u16string(1, u'\0')},
  };
  for (const WidenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(*table, c.bytes), c.text);
  }
}

TEST(ArabicTableTest, NeighboursChooseTheForm) {
  const auto table = ArabicTable();
  const WidenCase cases[] = {
      {"one letter alone is isolated", "\xC1", {Form(1, 0x41)}},
      {"three dual-joining letters", "\xC1\xC2\xC1", {Form(2, 0x41), Form(3, 0x42), Form(4, 0x41)}},
      {"alef between dual-joining letters", "\xC1\xC3\xC1", {Form(2, 0x41), Form(3, 0x43), Form(1, 0x41)}},
      {"a letter between spaces", " \xC1 ", {u' ', Form(1, 0x41), u' '}},
      {"a digit and a Latin letter end the joining", "\xC1" "1\xC2" "a", {Form(1, 0x41), u'1', Form(1, 0x42), u'a'}},
      {"hamza takes its form, but joins no neighbour", "\xC1\xC4\xC1", {Form(1, 0x41), Form(3, 0x44), Form(1, 0x41)}},
      {"tatweel as a neighbour joins neither side", "\xC2\xC5\xC2", {Form(1, 0x42), Form(3, 0x45), Form(1, 0x42)}},
      {"the own class is not consulted", "\xC3\xC1", {Form(2, 0x43), Form(1, 0x41)}},
      {"a right-joining letter ends a word", "\xC1\xC6", {Form(2, 0x41), Form(4, 0x46)}},
      {"two right-joining letters", "\xC6\xC3", {Form(2, 0x46), Form(1, 0x43)}},
      {"a nominal value outside the letters", "\xC1\xD0\xC1", {Form(1, 0x41), 0x00E9, Form(1, 0x41)}},
      {"byte 0x80 and ASCII stand for themselves", "\x80" "A", u"\u0080A"},
  };
  for (const WidenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(*table, c.bytes), c.text);
  }
}

TEST(ArabicTableTest, OnlyCountedBytesAreNeighbours) {
  const auto table = ArabicTable();
  std::u16string out(4, u'#');
  EXPECT_EQ(WidenByTable(table.get(), 0, "\xC1\xC2", 1, out.data(), 4), 2);
  EXPECT_EQ(out, (std::u16string{Form(1, 0x41), u'\0', u'#', u'#'}));
}

TEST(ArabicTableTest, FormsNarrowBackToTheLetter) {
  const auto table = ArabicTable();
  const NarrowCase cases[] = {
      {"nominal and every form", {kBeh, Form(1, 0x41), Form(2, 0x41), Form(3, 0x41), Form(4, 0x41)},
       "\xC1\xC1\xC1\xC1\xC1"},
      {"row 0 entry 5 and row 2 entry 9: the later one", u"\u0698", "\x89"},
      {"entry 640 (row 5, entry 0) is searched", u"\u2605", "\x80"},
      {"entry 641 is not", u"\u2606", "?"},
      {"an unknown letter", u"\u0639", "?"},
  };
  for (const NarrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(*table, c.text), c.bytes);
  }
}

// Answers and stores of both converters, against a plain table.
TEST(TableCountingTest, AnswersCapacityAndTerminator) {
  struct Case {
    const char* name;
    int count;
    bool output;
    int capacity;
    int narrowAnswer;
    int widenAnswer;
    int stored;
    bool terminated;
  };
  const Case cases[] = {
      {"size query", 3, false, 0, 4, 4, 0, false},
      {"size query for count 0", 0, false, 0, 1, 1, 0, false},
      {"capacity 0 with an output", 3, true, 0, 4, 4, 0, false},
      {"no output with a capacity", 3, false, 8, 4, 4, 0, false},
      {"room for the terminator", 3, true, 4, 3, 4, 3, true},
      {"count equal to the capacity", 3, true, 3, 3, 4, 3, false},
      {"count one above the capacity", 3, true, 2, 0, 0, 0, false},
      {"negative count: measured", -1, true, 8, 3, 4, 3, true},
      {"negative count: measured size query", -1, false, 0, 4, 4, 0, false},
      {"count 0 into an output", 0, true, 2, 0, 1, 0, true},
      {"negative capacity", 3, true, -1, 0, 0, 0, false},
  };
  const auto table = PlainTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(6, '#');
    EXPECT_EQ(NarrowByTable(table.get(), 0, u"a\u00E9c", c.count, c.output ? bytes.data() : nullptr, c.capacity),
              c.narrowAnswer);
    std::string expected = std::string("a\xE9" "c").substr(0, static_cast<size_t>(c.stored));
    if (c.terminated) expected += '\0';
    expected.resize(6, '#');
    EXPECT_EQ(bytes, expected);

    std::u16string units(6, u'#');
    EXPECT_EQ(WidenByTable(table.get(), 0, "a\xE9" "c", c.count, c.output ? units.data() : nullptr, c.capacity),
              c.widenAnswer);
    std::u16string expectedUnits = std::u16string(u"a\u00E9c").substr(0, static_cast<size_t>(c.stored));
    if (c.terminated) expectedUnits += u'\0';
    expectedUnits.resize(6, u'#');
    EXPECT_EQ(units, expectedUnits);
  }
  char byte = '#';
  EXPECT_EQ(NarrowByTable(nullptr, 0, u"a", 1, &byte, 1), 0);
  EXPECT_EQ(WidenByTable(nullptr, 0, "a", 1, nullptr, 0), 0);
}

// Kinds other than 1 and 5: narrowing searches entries 0 to kind * 128 but
// never past the last entry of row 8; widening reads row 0 only.
TEST(OtherKindsTest, NeverReadOutsideTheTable) {
  struct Case {
    int kind;
    std::string narrowed;  // of U+2610 (entry 0), U+2611 (entry 256), U+2612 (entry 257), U+2613 (entry 1151)
  };
  const Case cases[] = {
      {0, "\x80???"},           {-1, "????"},
      {INT_MIN, "????"},        {2, "\x80\x80??"},
      {3, "\x80\x80\x81?"},     {8, "\x80\x80\x81?"},
      {9, "\x80\x80\x81\xFF"},  {10, "\x80\x80\x81\xFF"},
      {1000000, "\x80\x80\x81\xFF"}, {INT_MAX, "\x80\x80\x81\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind);
    auto table = NewTable(1297, c.kind);
    table->rows[0][0] = 0x2610;
    table->rows[2][0] = 0x2611;
    table->rows[2][1] = 0x2612;
    table->rows[8][127] = 0x2613;
    table->rows[0][0x41] = kBeh;
    table->rows[1][0x41] = Form(1, 0x41);
    EXPECT_EQ(Narrow(*table, u"\u2610\u2611\u2612\u2613"), c.narrowed);
    // No shaping: every byte is its row 0 value.
    EXPECT_EQ(Widen(*table, "\xC1\xC1\x80"), (std::u16string{kBeh, kBeh, u'\u0080'}));
  }
}

TEST(JoiningLettersTest, TheTwoListsInTheirOrder) {
  const std::vector<char16_t> dual = {0x062C, 0x062D, 0x062E, 0x0647, 0x0639, 0x063A, 0x0641, 0x0642,
                                      0x062B, 0x0635, 0x0636, 0x0637, 0x0643, 0x0645, 0x0646, 0x062A,
                                      0x0644, 0x0628, 0x064A, 0x0633, 0x0634, 0x0638};
  const std::vector<char16_t> right = {0x0627, 0x0623, 0x0625, 0x0622, 0x062F, 0x0630,
                                       0x0631, 0x0632, 0x0648, 0x0624, 0x0629, 0x0649};
  EXPECT_EQ(std::vector<char16_t>(std::begin(dualJoiningLetters), std::end(dualJoiningLetters)), dual);
  EXPECT_EQ(std::vector<char16_t>(std::begin(rightJoiningLetters), std::end(rightJoiningLetters)), right);
  for (int cp = 0x0600; cp <= 0x0660; ++cp) {
    const bool isDual = std::find(dual.begin(), dual.end(), cp) != dual.end();
    const bool isRight = std::find(right.begin(), right.end(), cp) != right.end();
    EXPECT_EQ(IsDualJoining(cp), isDual ? 1 : 0) << std::hex << cp;
    EXPECT_EQ(IsRightJoining(cp), isRight ? 1 : 0) << std::hex << cp;
  }
  for (int cp : {0, 0x41, 0x10628, -1, 0x0628 - 0x10000}) {
    EXPECT_EQ(IsDualJoining(cp), 0) << cp;
    EXPECT_EQ(IsRightJoining(cp), 0) << cp;
  }
  EXPECT_STREQ(kTableFileSignature, "Orvix-codepage table file");
}

// A registered kind 5 table serves its code page in both dispatchers.
TEST(RegisteredArabicTableTest, TheDispatchersShapeAndNarrowThroughIt) {
  IconvTestDevice device;
  ScopedDevice scoped(&device);
  ScopedRegistry registry;
  const auto table = ArabicTable();
  registry.registry().InsertCopy(table.get(), -1);
  std::u16string units(4, u'#');
  EXPECT_EQ(WidenText(1298, "\xC1\xC2", 2, units.data(), 4), 3);
  EXPECT_EQ(units, (std::u16string{Form(2, 0x41), Form(4, 0x42), u'\0', u'#'}));
  std::string bytes(3, '#');
  EXPECT_EQ(NarrowText(1298, units.data(), 2, bytes.data(), 3), 2);
  EXPECT_EQ(bytes, std::string("\xC1\xC2\0", 3));
  EXPECT_TRUE(device.codePagesSeen.empty());
}

}  // namespace
}  // namespace orvix::text
