// The tools' own conversions: UTF-8 <-> UTF-16, hex, and numbers read as
// the C library reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tools/common/number_text.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {
namespace {

TEST(Utf8ToUtf16, ConvertsWellFormedTextAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::u16string> expected;
  };
  // One bad sequence refuses the whole input: "ab\xE2\x82" gives no value, not "ab". Empty input
  // is valid and gives an empty string, which is not the same as nullopt. The overlong rows spell
  // "/" (0x2F) in more bytes than it needs. \xF4\x8F\xBF\xBF is the last code point, and
  // \xF4\x90\x80\x80 would be 0x110000, one past it.
  const Case cases[] = {
      {"empty", "", u""},
      {"ascii", "Hi|1", u"Hi|1"},
      {"two-byte e acute", "Pla\xC3\xA7" "a", u"Pla\u00E7a"},
      {"three-byte euro", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte emoji to a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded zero is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"lone continuation byte", "\x80", std::nullopt},
      {"overlong slash", "\xC0\xAF", std::nullopt},
      {"overlong three-byte", "\xE0\x80\xAF", std::nullopt},
      {"encoded surrogate", "\xED\xA0\x80", std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"truncated at the end", "ab\xE2\x82", std::nullopt},
      {"lead byte followed by ascii", "\xC3" "A", std::nullopt},
      {"latin-1 byte", "caf\xE9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected);
  }
}

TEST(Utf16ToUtf8, EncodesEveryUnitAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  // Unlike the other direction this one can't fail: an unpaired surrogate becomes U+FFFD, the
  // bytes EF BF BD. With two highs the first is replaced and the second still pairs with the low
  // one after it.
  const Case cases[] = {
      {"ascii", u"Main Street", "Main Street"},
      {"e acute", u"\u00E9", "\xC3\xA9"},
      {"euro", u"\u20AC", "\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"high surrogate alone at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"low surrogate alone", u"\xDE00" "b", "\xEF\xBF\xBD" "b"},
      {"two highs", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.input), c.expected);
  }
}

TEST(Utf8ToUtf16, RoundTripsEveryScalarValueClass) {
  // These values lie on both sides of the points where UTF-8 grows from one to two, three and four
  // bytes. Surrogates are left out because they would come back as U+FFFD.
  for (char32_t cp : {U'\x01', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    std::u16string wide;
    if (cp >= 0x10000) {
      // Less 0x10000 the value fits in 20 bits, ten for each half. U+10FFFF leaves 0xFFFFF and so
      // gives 0xDBFF and 0xDFFF.
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide);
  }
}

TEST(ToHex, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(ToHex(std::string("F|0\n", 4)), "467c300a");
  // Bytes from 0x80 up must be treated as unsigned, or sign extension would spoil their digits.
  // The length is given because the first byte is zero.
  EXPECT_EQ(ToHex(std::string("\x00\xff\xC3", 3)), "00ffc3");
  EXPECT_EQ(ToHex(""), "");
}

TEST(ParseCDouble, ReadsWhatStrtodReadsAndNothingElse) {
  struct Case {
    const char* input;
    std::optional<double> expected;
  };
  // Leading blanks pass, as in strtod, but anything left after the number refuses it, even one
  // blank. "0x1p4" is 1 times 2 to the 4th, 16.
  const Case cases[] = {
      {"41.38", 41.38}, {"-2.17", -2.17}, {"+3", 3.0},    {"1e3", 1000.0}, {"0x1p4", 16.0},
      {"  7.5", 7.5},   {".5", 0.5},      {"", std::nullopt}, {"1,5", std::nullopt}, {"2.5x", std::nullopt},
      {"7.5 ", std::nullopt}, {"abc", std::nullopt}, {"-", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ParseCDouble(c.input), c.expected);
  }
  // strtod alone would stop at the zero byte and return 1. The literal is split because \02 would
  // be a single octal escape.
  EXPECT_EQ(ParseCDouble(std::string("1\0" "2", 3)), std::nullopt);
  ASSERT_TRUE(ParseCDouble("inf").has_value());
  EXPECT_TRUE(std::isinf(*ParseCDouble("-inf")));
}

TEST(ParseInt32, AcceptsTheWholeInt32RangeOnly) {
  struct Case {
    const char* input;
    std::optional<int32_t> expected;
  };
  // 2147483648 is one past the range, and the row of twenty nines doesn't fit in 64 bits either,
  // so overflow has to be caught at both sizes. Hex is refused here, although ParseCDouble takes
  // it.
  const Case cases[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ParseInt32(c.input), c.expected);
  }
}

}  // namespace
}  // namespace orvix::tools
