// The strict UTF-8/UTF-16 conversion that the devices and the tools share:
// well-formed text converts both ways, everything malformed is refused (or,
// from UTF-16 on request, its unpaired surrogates replaced), and a refusal
// leaves the text converted before the fault.
#include "platform/strict_utf.h"

#include <gtest/gtest.h>

#include <string>

namespace orvix::platform {
namespace {

// Each case checks the verdict and the output together, since a refusal must still hand back the
// text before the fault: "ab\x80" gives "ab".
TEST(StrictUtf8ToUtf16, AcceptsExactlyWellFormedUtf8) {
  struct Case {
    const char* name;
    std::string input;
    bool accepted;
    std::u16string out;  // all of it when accepted, the prefix before the fault when not
  };
  // The cases sit on both sides of each limit. E0 9F BF would decode to 0x7FF, which fits in two
  // bytes, so it is overlong, and E0 A0 80 is the first valid one. ED A0 80 would be the surrogate
  // 0xD800, and F4 90 80 80 would be 0x110000, one past the highest code point. Texts with a zero
  // inside need an explicit length, or the literal would end there.
  const Case cases[] = {
      {"empty", "", true, u""},
      {"ascii", "Main St 1", true, u"Main St 1"},
      {"embedded zero is kept", std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
      {"smallest two-byte", "\xC2\x80", true, u"\u0080"},
      {"largest two-byte", "\xDF\xBF", true, u"\u07FF"},
      {"smallest three-byte", "\xE0\xA0\x80", true, u"\u0800"},
      {"last before the surrogates", "\xED\x9F\xBF", true, u"\uD7FF"},
      {"first after the surrogates", "\xEE\x80\x80", true, u"\uE000"},
      {"largest three-byte", "\xEF\xBF\xBF", true, u"\uFFFF"},
      {"smallest four-byte to a pair", "\xF0\x90\x80\x80", true, u"\U00010000"},
      {"emoji to a pair", "x\xF0\x9F\x98\x80y", true, u"x\U0001F600y"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
      {"lone continuation byte", "ab\x80", false, u"ab"},
      {"overlong two-byte C0", "\xC0\xAF", false, u""},
      {"overlong two-byte C1", "a\xC1\xBF", false, u"a"},
      {"overlong three-byte", "\xE0\x9F\xBF", false, u""},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, u""},
      {"encoded high surrogate", "\xED\xA0\x80", false, u""},
      {"encoded low surrogate", "\xED\xBF\xBF", false, u""},
      {"encoded pair, CESU style", "\xED\xA0\xBD\xED\xB8\x80", false, u""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, u""},
      {"lead F5", "\xF5\x80\x80\x80", false, u""},
      {"byte FF", "ok\xFF", false, u"ok"},
      {"two-byte cut by the end", "ab\xC3", false, u"ab"},
      {"three-byte cut by the end", "ab\xE2\x82", false, u"ab"},
      {"four-byte cut by the end", "ab\xF0\x9F\x98", false, u"ab"},
      {"lead followed by ascii", "\xC3" "A", false, u""},
      {"lead followed by a lead", "\xE2\xE2\x82\xAC", false, u""},
      {"latin-1 text", "caf\xE9", false, u"caf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old content must vanish in every case, even for empty or refused input, which shows that the
    // converter replaces its output.
    std::u16string out = u"stale";
    EXPECT_EQ(Utf8ToUtf16(c.input, &out), c.accepted);
    EXPECT_EQ(out, c.out);
  }
}

// Length 0 is the only sign of a refusal: a zero character is well formed and gives length 1 with
// value 0.
TEST(StrictUtf8SequenceAt, GivesTheLengthAndValueOfOneWellFormedSequence) {
  struct Case {
    const char* name;
    std::string input;
    size_t length;  // 0: no well-formed sequence at the start
    char32_t value;
  };
  // Bytes after the first sequence must not affect the answer: C3 A9 gives length 2 and value 0xE9
  // although an invalid FF comes later.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"ascii, the rest not looked at", "A\xFF", 1, U'A'},
      {"zero", std::string("\0x", 2), 1, 0},
      {"smallest two-byte", "\xC2\x80", 2, 0x80},
      {"two-byte then more", "\xC3\xA9t\xFF", 2, 0xE9},
      {"largest three-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"smallest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"lone continuation byte", "\x80", 0, 0},
      {"overlong C0", "\xC0\xAF", 0, 0},
      {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
      {"encoded surrogate", "\xED\xA0\x80", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0},
      {"cut by the end", "\xE2\x82", 0, 0},
      {"lead followed by ascii", "\xC3" "A", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects 0x7777, so a success that failed to write the value would be noticed.
    char32_t value = 0x7777;
    EXPECT_EQ(Utf8SequenceAt(c.input, &value), c.length);
    // The value pointer may be left out, and the length must not depend on it.
    EXPECT_EQ(Utf8SequenceAt(c.input), c.length);
    // After a refusal the value is left unchecked, so callers have no promise about it.
    if (c.length != 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Runs each input through both modes: refusing stops at the first unpaired surrogate, replacing
// puts EF BF BD (U+FFFD) in its place and goes on.
TEST(StrictUtf16ToUtf8, RefusesOrReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string refused;   // what kRefuse leaves: all when paired, else the prefix
    bool paired;
    std::string replaced;  // what kReplace gives
  };
  // Of two highs and a low only the first high is unpaired: it is replaced, and the second still
  // joins DE00 to make U+1F600. A converter that skipped both highs would lose that character.
  // "\xDE00" "b" is split because b is a hex digit too.
  const Case cases[] = {
      {"empty", u"", "", true, ""},
      {"ascii with a zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two- and three-byte", u"\u00E9\u20AC\uFFFF", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", true,
       "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"high alone at the end", u"a\xD83D", "a", false, "a\xEF\xBF\xBD"},
      {"low alone", u"\xDE00" "b", "", false, "\xEF\xBF\xBD" "b"},
      {"low before high", u"x\xDE00\xD83D", "x", false, "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00", "", false, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high before a non-surrogate", u"\xDBFF\xE000", "", false, "\xEF\xBF\xBD\xEE\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    EXPECT_EQ(Utf16ToUtf8(c.input, &out), c.paired);
    EXPECT_EQ(out, c.refused);
    // Reuses the output of the refused run, so leftovers from it would show. Replacing succeeds
    // for every input here, paired or not.
    EXPECT_TRUE(Utf16ToUtf8(c.input, &out, UnpairedSurrogate::kReplace));
    EXPECT_EQ(out, c.replaced);
  }
}

TEST(StrictUtf, EveryLengthBoundaryRoundTrips) {
  // The first and last scalar of each UTF-8 length; the three-byte range is split around the
  // surrogates, with D7FF and E000 as its inner edges. From 0x10000 on, the way through UTF-16
  // takes a pair.
  const struct {
    char32_t scalar;
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},           {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},     {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    // The "<" must survive: unlike the converters, AppendUtf8 adds to what is there.
    std::string appended = "<";
    AppendUtf8(c.scalar, &appended);
    EXPECT_EQ(appended, "<" + c.utf8);
    std::u16string wide;
    // ASSERT rather than EXPECT, since the way back means nothing without this result.
    ASSERT_TRUE(Utf8ToUtf16(c.utf8, &wide));
    std::string back;
    ASSERT_TRUE(Utf16ToUtf8(wide, &back));
    EXPECT_EQ(back, c.utf8);
  }
}

}  // namespace
}  // namespace orvix::platform
