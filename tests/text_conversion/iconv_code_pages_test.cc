/*
 * Checks the iconv converters by calling them directly, without a device in between. The tests
 * cover the mapping of symbolic code pages, known characters in both directions, replacement of
 * what cannot be converted, size queries, capacity limits, long texts and use from several
 * threads. The converters answer 0 for the symbolic pages 0, 1 and 3, so a caller has to run
 * ResolveCodePage first. One table of known characters feeds both the narrowing and the widening
 * test, and two helpers trim their buffers to the converter's answer.
 */
#include "platform/iconv_code_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvix::platform {
namespace {

// The answer becomes the length of the result, so a failed conversion comes back as an empty
// string. The capacity must hold the whole text: one byte too few gives "" and not a shortened
// text.
std::string Narrow(UINT codePage, const std::u16string& text, int capacity = 64) {
  std::string out(static_cast<size_t>(capacity), '\x7E');
  int r = IconvWideCharToMultiByte(codePage, text.data(), static_cast<int>(text.size()), out.data(), capacity);
  out.resize(static_cast<size_t>(r));
  return out;
}

// The capacity counts units, so a character outside the BMP takes two of the 64.
std::u16string Widen(UINT codePage, const std::string& bytes, int capacity = 64) {
  std::u16string out(static_cast<size_t>(capacity), u'~');
  int r = IconvMultiByteToWideChar(codePage, bytes.data(), static_cast<int>(bytes.size()), out.data(), capacity);
  out.resize(static_cast<size_t>(r));
  return out;
}

// Pages 0 and 3 take the ANSI page and page 1 the OEM page. Other numbers come back as they are,
// including 2, which the converters then do not know.
TEST(ResolveCodePageTest, SymbolicCodePagesTakeTheDeviceSettings) {
  struct Case {
    UINT codePage, ansi, oem, expected;
  };
  const Case cases[] = {
      {0, 1252, 437, 1252},   {1, 1252, 437, 437},   {3, 1252, 437, 1252}, {0, 1251, 866, 1251},
      {1, 1251, 866, 866},    {3, 1251, 866, 1251},  {2, 1252, 437, 2},    {850, 1252, 437, 850},
      {65001, 1252, 437, 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << " ansi " << c.ansi << " oem " << c.oem);
    EXPECT_EQ(ResolveCodePage(c.codePage, c.ansi, c.oem), c.expected);
  }
}

// One pair of texts for either direction: the narrowing tests expect `narrow` from `wide`, the
// widening tests the reverse.
struct TextCase {
  UINT codePage;
  std::u16string wide;
  std::string narrow;
};

// Characters whose bytes in each code page are known.
const TextCase kRoundTrips[] = {
    {1252, u"caf\u00E9", "caf\xE9"},
    {1252, u"\u20AC", "\x80"},
    {1252, u"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},  // passed through as C1 controls
    {850, u"\u00E9", "\x82"},
    {437, u"\u00FC\u00E9", "\x81\x82"},
    {852, u"\u0141", "\x9D"},
    {866, u"\u0416", "\x86"},
    {874, u"\u0E01", "\xA1"},
    {932, u"\u3042", "\x82\xA0"},
    {936, u"\u4E2D", "\xD6\xD0"},
    {949, u"\uD55C", "\xC7\xD1"},
    {950, u"\u4E2D", "\xA4\xA4"},
    {1250, u"\u0141", "\xA3"},
    {1251, u"\u0416", "\xC6"},
    {1253, u"\u03B1", "\xE1"},
    {1254, u"\u011F", "\xF0"},
    {1255, u"\u05D0", "\xE0"},
    {1256, u"\u0627", "\xC7"},
    {1257, u"\u0105", "\xE0"},
    {20127, u"abc", "abc"},
    {20866, u"\u0436", "\xD6"},
    {21866, u"\u0454", "\xA4"},
    {28591, u"\u00E9", "\xE9"},
    {28592, u"\u0141", "\xA3"},
    {28595, u"\u0416", "\xB6"},
    {28605, u"\u20AC", "\xA4"},
    {65001, u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
    {65001, u"\U0001F600", "\xF0\x9F\x98\x80"},
};

// The rows also serve the widening test, so a new row has to convert without loss both ways;
// characters that get replaced belong in the tests below.
TEST(IconvConversionTest, NarrowsKnownCharacters) {
  for (const TextCase& c : kRoundTrips) {
    // PrintToString writes unprintable bytes as escapes, which keeps the trace readable for
    // double-byte and UTF-8 rows.
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << " expected " << ::testing::PrintToString(c.narrow));
    EXPECT_EQ(Narrow(c.codePage, c.wide), c.narrow);
  }
}

TEST(IconvConversionTest, WidensKnownCharacters) {
  for (const TextCase& c : kRoundTrips) {
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << " bytes " << ::testing::PrintToString(c.narrow));
    EXPECT_EQ(Widen(c.codePage, c.narrow), c.wide);
  }
}

// Replacement goes by character, not by unit: "x", a surrogate pair and "y" are four units but
// give the three bytes "x?y". An unpaired surrogate counts as a character of its own.
TEST(IconvConversionTest, UnmappableCharactersBecomeTheDefaultCharacter) {
  const TextCase cases[] = {
      {1252, u"a\u0141b", "a?b"},               // not in 1252
      {20127, u"\u00E9", "?"},                  // not ASCII
      {1252, u"x\U0001F600y", "x?y"},           // a surrogate pair is one character
      {1252, u"\xD800", "?"},                   // unpaired high surrogate at the end
      {1252, u"\xDC00z", "?z"},                 // unpaired low surrogate
      {1251, u"\u00E9\u0416\u00E9", "?\xC6?"},  // the conversion goes on after each
      {65001, u"a\xD800", "a\xEF\xBF\xBD"},     // UTF-8's default character is U+FFFD
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << " expected " << ::testing::PrintToString(c.narrow));
    EXPECT_EQ(Narrow(c.codePage, c.wide), c.narrow);
  }
}

TEST(IconvConversionTest, InvalidBytesBecomeTheDefaultCharacterOnePerByte) {
  // Some literals are split after a hex escape because an escape takes in every hex digit that
  // follows: "\xE9b" would be read as one oversized escape, not as 0xE9 and a "b". In the broken
  // UTF-8 row only the lead byte 0xC3 is replaced, and the "a" after it survives.
  const TextCase cases[] = {
      {20127, u"a?b", "a\xE9" "b"},               // not ASCII
      {932, u"a?", "a\x82"},                      // lead byte without its trail byte
      {936, u"\u20AC?", "\x80\xFF"},              // 0x80 is the euro sign, 0xFF nothing
      {65001, u"\uFFFDa", "\xC3" "a"},            // broken UTF-8 sequence
      {65001, u"\uFFFD\uFFFD", "\x80\xFF"},       // stray bytes
      {28596, u"?\u0627", "\xA1\xC7"},            // unassigned in ISO-8859-6, then a letter
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << " bytes " << ::testing::PrintToString(c.narrow));
    EXPECT_EQ(Widen(c.codePage, c.narrow), c.wide);
  }
}

// An answer of 0 does not tell an unknown code page from empty input, and a size query gives no
// further hint.
TEST(IconvConversionTest, UnknownCodePagesAndEmptyInputAnswerZero) {
  const char16_t wide[] = u"abc";
  const char narrow[] = "abc";
  char bytes[8];
  char16_t units[8];
  for (UINT codePage : {0u, 1u, 2u, 3u, 12345u, 1200u, 65000u}) {
    SCOPED_TRACE(::testing::Message() << "code page " << codePage);
    EXPECT_EQ(IconvWideCharToMultiByte(codePage, wide, 3, bytes, 8), 0);
    EXPECT_EQ(IconvMultiByteToWideChar(codePage, narrow, 3, units, 8), 0);
    EXPECT_EQ(IconvWideCharToMultiByte(codePage, wide, 3, nullptr, 0), 0);
  }
  // A negative count is not measured up to the terminator here; it answers 0 just as an empty text
  // does.
  for (int count : {0, -1}) {
    SCOPED_TRACE(::testing::Message() << "count " << count);
    EXPECT_EQ(IconvWideCharToMultiByte(1252, wide, count, bytes, 8), 0);
    EXPECT_EQ(IconvMultiByteToWideChar(1252, narrow, count, units, 8), 0);
    EXPECT_EQ(IconvWideCharToMultiByte(65001, wide, count, nullptr, 0), 0);
  }
}

TEST(IconvConversionTest, SizeQueryStoresNothingAndAnswersTheLength) {
  const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  char bytes[4] = {'#', '#', '#', '#'};
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, 10 in all.
  EXPECT_EQ(IconvWideCharToMultiByte(65001, wide.data(), static_cast<int>(wide.size()), nullptr, 0), 10);
  // Capacity 0 alone makes this a size query, even with a buffer given.
  EXPECT_EQ(IconvWideCharToMultiByte(65001, wide.data(), static_cast<int>(wide.size()), bytes, 0), 10);
  EXPECT_EQ(std::string(bytes, 4), "####");
  // In 1252 the surrogate pair counts as a single '?', so five units give 4 bytes.
  EXPECT_EQ(IconvWideCharToMultiByte(1252, wide.data(), static_cast<int>(wide.size()), nullptr, 0), 4);
  char16_t units[2] = {u'#', u'#'};
  // Back in UTF-16 the last character needs two units: 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(IconvMultiByteToWideChar(65001, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0), 5);
  EXPECT_EQ(IconvMultiByteToWideChar(65001, utf8.data(), static_cast<int>(utf8.size()), units, 0), 5);
  EXPECT_EQ(units[0], u'#');
  EXPECT_EQ(IconvMultiByteToWideChar(932, "\x82\xA0\x82\xA2", 4, nullptr, 0), 2);
}

TEST(IconvConversionTest, OutputTooSmallAnswersZeroAndStaysWithinTheCapacity) {
  struct Case {
    UINT codePage;
    std::u16string wide;
    int capacity;
    int expected;
  };
  // A text that needs more than the capacity answers 0, not a partial length: U+3042 and "a" take
  // 2 + 1 bytes in 932, so capacity 2 fails and 3 succeeds.
  const Case cases[] = {
      {1252, u"abc", 3, 3},           // exact fit: no terminator is written
      {1252, u"abc", 2, 0},
      {65001, u"\u00E9", 1, 0},       // a sequence does not fit
      {65001, u"\u00E9", 2, 2},
      {932, u"\u3042a", 2, 0},
      {932, u"\u3042a", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << " capacity " << c.capacity);
    std::string out(16, '#');
    EXPECT_EQ(IconvWideCharToMultiByte(c.codePage, c.wide.data(), static_cast<int>(c.wide.size()), out.data(),
                                       c.capacity),
              c.expected);
    // Only the bytes from the capacity on are checked. What a failed call leaves below it is not
    // laid down here.
    EXPECT_EQ(out.substr(static_cast<size_t>(c.capacity)), std::string(16 - static_cast<size_t>(c.capacity), '#'));
  }
  char16_t units[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(IconvMultiByteToWideChar(1252, "abc", 3, units, 2), 0);
  EXPECT_EQ(units[2], u'#');
  EXPECT_EQ(IconvMultiByteToWideChar(1252, "abc", 3, units, 3), 3);
  EXPECT_EQ(units[3], u'#');
}

TEST(IconvConversionTest, LongTextsPassThroughWhole) {
  // Longer than any internal buffer, with replacements on the way.
  std::u16string wide;
  std::string expected1252;
  std::string expectedUtf8;
  // Every seventh unit, starting with the first, is U+0141, which 1252 lacks. Both characters take
  // two bytes in UTF-8, so 3000 units give 3000 bytes in 1252 and 6000 in UTF-8.
  for (int i = 0; i < 3000; ++i) {
    wide += i % 7 == 0 ? u'\u0141' : u'\u00E9';
    expected1252 += i % 7 == 0 ? "?" : "\xE9";
    expectedUtf8 += i % 7 == 0 ? "\xC5\x81" : "\xC3\xA9";
  }
  const int count = static_cast<int>(wide.size());
  EXPECT_EQ(Narrow(1252, wide, 4000), expected1252);
  EXPECT_EQ(Narrow(65001, wide, 7000), expectedUtf8);
  EXPECT_EQ(IconvWideCharToMultiByte(65001, wide.data(), count, nullptr, 0), 6000);
  std::string tooSmall(6000, '#');
  // One byte short of 6000, so only the last sequence fails to fit, yet the whole call answers 0.
  EXPECT_EQ(IconvWideCharToMultiByte(65001, wide.data(), count, tooSmall.data(), 5999), 0);
  EXPECT_EQ(tooSmall[5999], '#');
  EXPECT_EQ(Widen(65001, expectedUtf8, 3000), wide);
  // Only the length is compared, because the '?' bytes do not turn back into U+0141.
  EXPECT_EQ(Widen(1252, expected1252, 3000).size(), 3000u);
}

TEST(IconvConversionTest, ThreadsConvertIndependently) {
  // The texts are taken by value, so each thread works on its own copies and shares nothing with
  // the others but the converters.
  auto work = [](UINT codePage, std::u16string text, std::string expected, int* failures) {
    for (int i = 0; i < 200; ++i) {
      if (Narrow(codePage, text) != expected || Widen(codePage, expected) != text) ++*failures;
    }
  };
  // Each thread counts in its own element, and the sum is read only after all three joins, so the
  // counters need no lock.
  int failures[3] = {};
  std::thread a(work, 932, u"\u3042\u3044", "\x82\xA0\x82\xA2", &failures[0]);
  std::thread b(work, 1251, u"\u0416", "\xC6", &failures[1]);
  std::thread c(work, 65001, u"\u00E9", "\xC3\xA9", &failures[2]);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures[0] + failures[1] + failures[2], 0);
}

}  // namespace
}  // namespace orvix::platform
