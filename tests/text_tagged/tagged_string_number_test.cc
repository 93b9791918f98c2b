// AppendNumber: fixed decimals, every digit truncated.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "tests/text_tagged/tagged_string_test_support.h"

namespace orvix::text {
namespace {

// Checks the text AppendNumber produces and what it does to the string it is appended to. The
// decimal count comes from the target, so the tests set it with SetDecimals first, or leave the
// string null to get the default of 1. The expected digits follow the exact value of the double,
// not the decimal literal in the source.
class TaggedStringNumberTest : public orvix::testing::TaggedStringTest {};

constexpr int kNullTarget = -1000;  // marker: append to a null string

struct NumberCase {
  double value;
  int decimals;  // kNullTarget: no block, so 1 decimal
  const char* text;
};

TEST_F(TaggedStringNumberTest, AppendsTheTruncatedDigits) {
  // Digits are cut, not rounded: the double for 0.57 lies just below it, so two decimals give
  // 0.56. A count of 0 drops the point as well, and a negative count acts like 1, so -3.75 with -4
  // gives -3.7. Negative zero loses its sign.
  const NumberCase cases[] = {
      {1.5, 1, "1.5"},
      {-0.5, 1, "-0.5"},
      {-0.0, 1, "0.0"},
      {2.25, 3, "2.250"},
      {2.25, kNullTarget, "2.2"},
      {12.5, 0, "12"},
      {3.999, 0, "3"},
      {-3.75, -4, "-3.7"},
      {2.3, 7, "2.2999999"},
      {0.57, 2, "0.56"},
      {0.0, 3, "0.000"},
      {-2.5, 0, "-2"},
      {48.8566, 7, "48.8566000"},  // the double lies just above 48.8566
      {-122.4194, 7, "-122.4193999"},
      {2147483647.75, 2, "2147483647.75"},
      {-2147483647.5, 1, "-2147483647.5"},
      // Integer parts beyond int32: written exactly.
      {2147483648.0, 1, "2147483648.0"},
      {-2147483648.0, 0, "-2147483648"},
      {4294967296.5, 2, "4294967296.50"},
      {-3e9, 2, "-3000000000.00"},
      {1e20, 0, "100000000000000000000"},
      {9007199254740993.0, 1, "9007199254740992.0"},  // the double nearest to it
      // Not numbers: recognisable words, no fraction.
      {std::numeric_limits<double>::quiet_NaN(), 3, "nan"},
      {std::numeric_limits<double>::infinity(), 3, "inf"},
      {-std::numeric_limits<double>::infinity(), 0, "-inf"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value << " decimals " << c.decimals);
    TaggedString s;
    // SetDecimals would create a block, so the call has to be skipped to keep the target null.
    if (c.decimals != kNullTarget) s.SetDecimals(c.decimals);
    TaggedString& result = s.AppendNumber(c.value);
    EXPECT_EQ(&result, &s);
    EXPECT_STREQ(s.Text(), c.text);
  }
}

TEST_F(TaggedStringNumberTest, LargestDoubleIsWrittenDigitForDigit) {
  TaggedString s;
  s.SetDecimals(0);
  s.AppendNumber(DBL_MAX);
  const std::string text = s.Text();
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 17), "17976931348623157");
  // Digits alone: no exponent, sign or decimal point.
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(TaggedStringNumberTest, ManyDecimals) {
  TaggedString s;
  s.SetDecimals(200);
  s.AppendNumber(0.5);
  EXPECT_EQ(std::string(s.Text()), "0.5" + std::string(199, '0'));
}

TEST_F(TaggedStringNumberTest, AppendsAfterTextAndKeepsTheTargetsHeader) {
  TaggedString s;
  s.AssignText("G|");
  s.SetCodePage(1252);
  s.SetDecimals(7);
  // Both numbers are cut to the target's 7 decimals, and because the target already has text its
  // tag stays.
  s.AppendNumber(2.3).AppendText("|").AppendNumber(-0.57);
  EXPECT_STREQ(s.Text(), "G|2.2999999|-0.5699999");
  EXPECT_EQ(s.CodePageTag(), 1252);
  EXPECT_EQ(s.DecimalCount(), 7);
}

TEST_F(TaggedStringNumberTest, AnEmptyTargetTakesTheDefaultCodePage) {
  SetDefaultCodePage(65001);
  TaggedString tagged1;
  // Creates a block with tag 1 but no text; an empty text counts as no content, so the number
  // brings the default tag with it.
  tagged1.SetCodePage(1);
  tagged1.AppendNumber(1.5);
  EXPECT_EQ(tagged1.CodePageTag(), 65001);
  TaggedString null;
  null.AppendNumber(1.5);
  EXPECT_EQ(null.CodePageTag(), 65001);
  EXPECT_EQ(null.CharCapacity(), 16);  // a fresh block, then room for "1.5"
}

}  // namespace
}  // namespace orvix::text
