// Filling a TaggedString from UTF-16 text (AssignWide) and converting it
// between code pages (Recode). The test device converts like a handheld
// whose system ANSI code page is 1252 and whose OEM code page is 437.
#include <functional>
#include <string>

#include "tests/text_tagged/tagged_string_test_support.h"
#include "text/default_code_page.h"

namespace orvix::text {
namespace {

using orvix::testing::Observe;
using orvix::testing::Observed;

// Drives AssignWide and Recode through rows of steps on fresh strings, then compares block, text,
// tag and decimals. AssignWide converts into the code page the string is tagged with, or the
// default for a null string, while Recode converts from the present tag to the requested one and
// retags. Both depend on the shared default code page, which gives new blocks their tag and is
// what tag 0 stands for in Recode. The last test puts a registered table in place of the device's
// conversion for 1252.
class TaggedStringConversionTest : public orvix::testing::TaggedStringTest {};

struct Case {
  const char* name;
  int defaultCodePage;  // while the target is made and converted
  // Runs on a null string after the default is set, and may change the default itself, as each row
  // sets its own again.
  std::function<void(TaggedString&)> steps;
  Observed expected;
};

void RunCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    text::SetDefaultCodePage(c->defaultCodePage);
    TaggedString s;
    c->steps(s);
    EXPECT_EQ(Observe(s), c->expected);
  }
}

TEST_F(TaggedStringConversionTest, AssignWideConvertsIntoTheStringsCodePage) {
  // The text goes in first and the tag second, because SetCodePage only relabels: the bytes stay
  // as they were.
  auto tagged = [](int cp, const char* text) {
    return [cp, text](TaggedString& s) {
      s.AssignText(text);
      s.SetCodePage(cp);
    };
  };
  const Case cases[] = {
      {"null target, UTF-8 default", 65001, [](TaggedString& s) { s.AssignWide(u"caf\u00E9", -1); },
       {true, 31, "caf\xC3\xA9", 65001, 1}},
      {"null target, default 0 is the ANSI code page", 0, [](TaggedString& s) { s.AssignWide(u"caf\u00E9", -1); },
       {true, 30, "caf\xE9", 0, 1}},
      {"a surrogate pair: room from the size query of 7", 65001,
       [](TaggedString& s) { s.AssignWide(u"\U0001F600", -1); }, {true, 33, "\xF0\x9F\x98\x80", 65001, 1}},
      {"the count limits the units", 65001, [](TaggedString& s) { s.AssignWide(u"abcdef", 3); },
       {true, 29, "abc", 65001, 1}},
      {"a longer old text is replaced entirely", 65001,
       [&](TaggedString& s) {
         // The old text of 22 characters leaves a capacity of 23, which the three new bytes reuse
         // without any of the old tail showing.
         tagged(1252, "a much longer old text")(s);
         s.AssignWide(u"\u00E9t\u00E9", 3);
       },
       {true, 23, "\xE9t\xE9", 1252, 1}},
      {"tag 850", 65001,
       [&](TaggedString& s) {
         s.SetCodePage(850);
         s.AssignWide(u"\u00E9", 1);
       },
       {true, 16, "\x82", 850, 1}},
      {"tag 1 converts into the ANSI code page, not the OEM one", 65001,
       [&](TaggedString& s) {
         // The two code pages differ for this letter: U+00E9 is 0xE9 in 1252 but 0x82 in 437, so
         // the expected byte shows which one was used.
         s.SetCodePage(1);
         s.AssignWide(u"\u00E9", 1);
       },
       {true, 16, "\xE9", 1, 1}},
      {"an unmappable character", 65001,
       [&](TaggedString& s) {
         s.SetCodePage(1252);
         s.AssignWide(u"a\u0416", 2);
       },
       {true, 16, "a?", 1252, 1}},
      {"a code page the platform does not know: the fallback", 65001,
       [&](TaggedString& s) {
         s.SetCodePage(12345);
         // The tag stays 12345 even though the fallback did the conversion.
         s.AssignWide(u"\u00E9A", 2);
       },
       {true, 16, "\xE9" "A", 12345, 1}},
      {"count 0 clears and keeps the header", 65001,
       [&](TaggedString& s) {
         tagged(1252, "abc")(s);
         s.SetDecimals(3);
         s.AssignWide(u"x", 0);
       },
       {true, 4, "", 1252, 3}},
      {"no text clears", 65001,
       [&](TaggedString& s) {
         tagged(1252, "abc")(s);
         // With a null pointer the count of 5 is ignored, and the block of 4 made for "abc" stays.
         s.AssignWide(nullptr, 5);
       },
       {true, 4, "", 1252, 1}},
      {"an empty text clears", 65001,
       [&](TaggedString& s) {
         tagged(1252, "abc")(s);
         s.AssignWide(u"", -1);
       },
       {true, 4, "", 1252, 1}},
      {"a null string stays null", 65001, [](TaggedString& s) { s.AssignWide(u"x", 0); }, {false, 0, "", 0, 1}},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST_F(TaggedStringConversionTest, RecodeConvertsAndRetags) {
  auto utf8 = [](TaggedString& s) { s.AssignText("caf\xC3\xA9"); };  // made while the default is 65001
  const Case cases[] = {
      {"an untagged string to defaultCodePage changes nothing", 65001,
       [](TaggedString& s) {
         // The default is 0 only while the block is made, which leaves it with tag 0. Recode then
         // takes tag 0 as the default 65001, finds source and target equal, and leaves even a byte
         // that is not valid UTF-8 alone.
         text::SetDefaultCodePage(0);
         s.AssignText("caf\xE9");
         text::SetDefaultCodePage(65001);
         s.Recode(65001);
         s.Recode(-1);
       },
       {true, 5, "caf\xE9", 0, 1}},
      {"ANSI text tagged 1 to UTF-8", 0,
       [](TaggedString& s) {
         s.AssignText("caf\xE9");
         s.SetCodePage(1);
         s.Recode(65001);
       },
       {true, 51, "caf\xC3\xA9", 65001, 1}},
      {"the same with defaultCodePage 65001, through -1", 65001,
       [](TaggedString& s) {
         s.AssignText("caf\xE9");
         s.SetCodePage(1);
         // Decimals are set before the conversion to show that they outlive the new text and tag.
         s.SetDecimals(7);
         s.Recode(-1);
       },
       {true, 51, "caf\xC3\xA9", 65001, 7}},
      {"UTF-8 to 1252", 65001, [&](TaggedString& s) { utf8(s); s.Recode(1252); }, {true, 50, "caf\xE9", 1252, 1}},
      {"UTF-8 to 850", 65001, [&](TaggedString& s) { utf8(s); s.Recode(850); }, {true, 50, "caf\x82", 850, 1}},
      {"UTF-8 to code page 0 is tagged 1", 65001, [&](TaggedString& s) { utf8(s); s.Recode(0); },
       {true, 50, "caf\xE9", 1, 1}},
      {"UTF-8 to code page 1 is converted as 0", 65001, [&](TaggedString& s) { utf8(s); s.Recode(1); },
       {true, 50, "caf\xE9", 1, 1}},
      {"and back to the default", 65001,
       [&](TaggedString& s) {
         utf8(s);
         // The result is tagged 1, not 0. Tag 0 would count as the default 65001, and the next
         // call would return without turning 0xE9 back into 0xC3 0xA9.
         s.Recode(0);
         s.Recode(-1);
       },
       {true, 50, "caf\xC3\xA9", 65001, 1}},
      {"tag 1 recoded to 0 is converted", 65001,
       [](TaggedString& s) {
         s.AssignText("caf\xE9");
         s.SetCodePage(1);
         // The bytes come out the same, but the capacity of 50 instead of 5 shows that tags 1 and
         // 0 are not treated as equal here.
         s.Recode(0);
       },
       {true, 50, "caf\xE9", 1, 1}},
      {"a null string to another code page gets an empty block", 65001, [](TaggedString& s) { s.Recode(1252); },
       {true, 36, "", 1252, 1}},
      {"a null string to its own code page stays null", 0, [](TaggedString& s) { s.Recode(-1); },
       {false, 0, "", 0, 1}},
      {"malformed UTF-8 with stray continuation bytes is converted whole", 65001,
       [](TaggedString& s) {
         s.AssignText("\xA9 2024");
         s.Recode(1252);
       },
       {true, 53, "? 2024", 1252, 1}},
      {"three stray bytes before the text", 65001,
       [](TaggedString& s) {
         // Each stray byte becomes one question mark, so three of them must not cost any of the
         // letters that follow.
         s.AssignText("\x80\x80\x80" "abc");
         s.Recode(1252);
       },
       {true, 53, "???abc", 1252, 1}},
      {"a code page the platform does not know", 65001,
       [&](TaggedString& s) {
         utf8(s);
         s.Recode(12345);
       },
       {true, 51, "caf\xE9", 12345, 1}},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST_F(TaggedStringConversionTest, ARegisteredTableServesBothDirections) {
  text::SetDefaultCodePage(65001);
  CodePageTable table{};
  table.codePage = 1252;
  table.kind = kTableKindPlain;
  table.rows[0][0x41] = 0x0416;  // byte 0xC1
  registry_.registry().InsertCopy(&table, -1);
  TaggedString s;
  s.SetCodePage(0);
  s.AssignText("x\xC1");
  // Relabels the stored 0xC1 as 1252, so that Recode looks it up in the registered table.
  s.SetCodePage(1252);
  s.Recode(65001);
  // 0xC1 becomes U+0416 through the table, and that is 0xD0 0x96 in UTF-8.
  EXPECT_STREQ(s.Text(), "x\xD0\x96");
  TaggedString wide;
  wide.SetCodePage(1252);
  wide.AssignWide(u"\u0416y", 2);
  // The reverse direction finds U+0416 in entry 0x41 and stores 0x80 + 0x41 = 0xC1. Without the
  // table it would be a question mark, as in the unmappable row above.
  EXPECT_STREQ(wide.Text(), "\xC1y");
}

}  // namespace
}  // namespace orvix::text
