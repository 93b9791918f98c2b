// Blocks, capacities and the header of TaggedString.
#include <functional>
#include <string>

#include "tests/text_tagged/tagged_string_test_support.h"

namespace orvix::text {
namespace {

using orvix::testing::Observe;
using orvix::testing::Observed;

// Pins down when a TaggedString has a character block, how large that block is, and what the code
// page tag and decimal count hold. The table test runs short call sequences on a null string and
// compares everything Observe reports, so a changed growth rule shows up as a changed capacity.
// The other tests follow blocks through growth, copy, move and release, largely by comparing
// Text() pointers. The default code page is shared state, so its value at the moment a block is
// created matters.
class TaggedStringGrowthTest : public orvix::testing::TaggedStringTest {};

struct Sequence {
  const char* name;
  std::function<void(TaggedString&)> steps;
  Observed expected;
};

TEST_F(TaggedStringGrowthTest, CapacitiesAfterEachSequence) {
  // A null string gets the size asked for without slack, but at least 1, or 15 more with slack:
  // "hello" gives 5 + 15 = 20 and SetCodePage 1 + 15 = 16. A block that is too small grows to (3 *
  // n) / 2 + 11, where slack first adds 2 to n.
  const Sequence sequences[] = {
      {"nothing", [](TaggedString&) {}, {false, 0, "", 0, 1}},
      {"AppendText(none)", [](TaggedString& s) { s.AppendText(nullptr); }, {false, 0, "", 0, 1}},
      {"AppendText(empty)", [](TaggedString& s) { s.AppendText(""); }, {true, 15, "", 0, 1}},
      {"AssignText(empty)", [](TaggedString& s) { s.AssignText(""); }, {false, 0, "", 0, 1}},
      {"AssignText(none)", [](TaggedString& s) { s.AssignText(nullptr); }, {false, 0, "", 0, 1}},
      {"AssignText of 3 bytes", [](TaggedString& s) { s.AssignText("abc"); }, {true, 4, "abc", 0, 1}},
      {"AssignText 3 then AppendText 4",
       [](TaggedString& s) {
         s.AssignText("abc");
         // 7 characters plus 2 make 9, more than the 4 held, so the block grows to 27 / 2 + 11 =
         // 24 in integer arithmetic.
         s.AppendText("defg");
       },
       {true, 24, "abcdefg", 0, 1}},
      {"SetCodePage(1)", [](TaggedString& s) { s.SetCodePage(1); }, {true, 16, "", 1, 1}},
      {"SetCodePage(-5) gives a block, no tag", [](TaggedString& s) { s.SetCodePage(-5); }, {true, 16, "", 0, 1}},
      {"SetCodePage keeps low 16 bits", [](TaggedString& s) { s.SetCodePage(0x1FDE9); }, {true, 16, "", 65001, 1}},
      {"AssignText 1 then SetDecimals(7)",
       [](TaggedString& s) {
         s.AssignText("a");
         // The block for "a" holds 2, but the setter needs 1 + 2 = 3, so even a header change
         // makes it grow: 9 / 2 + 11 = 15.
         s.SetDecimals(7);
       },
       {true, 15, "a", 0, 7}},
      {"SetDecimals keeps low 16 bits", [](TaggedString& s) { s.SetDecimals(0x18000); }, {true, 16, "", 0, -32768}},
      {"AppendChar(0)", [](TaggedString& s) { s.AppendChar(0); }, {true, 16, "", 0, 1}},
      {"AppendChar(0x100)", [](TaggedString& s) { s.AppendChar(0x100); }, {true, 16, "", 0, 1}},
      {"AppendChar('x')", [](TaggedString& s) { s.AppendChar('x'); }, {true, 17, "x", 0, 1}},
      {"AppendChar uses the low 8 bits", [](TaggedString& s) { s.AppendChar(0x141); }, {true, 17, "A", 0, 1}},
      {"AppendInt", [](TaggedString& s) { s.AppendInt(-2147483647 - 1); }, {true, 27, "-2147483648", 0, 1}},
      {"AppendInt chain",
       [](TaggedString& s) { s.AppendText("n=").AppendInt(42).AppendText(",").AppendInt(0); },
       {true, 17, "n=42,0", 0, 1}},
      {"Reserve(-1)", [](TaggedString& s) { s.Reserve(-1, true); }, {false, 0, "", 0, 1}},
      {"Reserve(0) without slack still holds the terminator", [](TaggedString& s) { s.Reserve(0, false); },
       {true, 1, "", 0, 1}},
      {"Reserve exact", [](TaggedString& s) { s.Reserve(10, false); }, {true, 10, "", 0, 1}},
      {"Reserve within capacity",
       [](TaggedString& s) {
         s.Reserve(10, false);
         // 8 plus the slack of 2 is exactly 10, so the block still fits.
         s.Reserve(8, true);
         s.Reserve(10, false);
       },
       {true, 10, "", 0, 1}},
      {"Reserve growth",
       [](TaggedString& s) {
         s.Reserve(10, false);
         s.Reserve(11, false);
       },
       {true, 27, "", 0, 1}},
      {"Reserve growth with slack",
       [](TaggedString& s) {
         s.Reserve(10, false);
         // 9 plus 2 is 11, one more than the block holds, which gives the same 27 as asking for 11
         // without slack.
         s.Reserve(9, true);
       },
       {true, 27, "", 0, 1}},
      {"creation from text", [](TaggedString& s) { s = TaggedString("hello"); }, {true, 20, "hello", 0, 1}},
      {"AssignText empties and keeps the block",
       [](TaggedString& s) {
         s.AssignText("abcdef");
         s.SetCodePage(1252);
         s.SetDecimals(3);
         // An empty text creates no block on a null string, but it does not release an existing
         // one either: capacity 7, tag and decimals stay.
         s.AssignText("");
       },
       {true, 7, "", 1252, 3}},
      {"AssignText replaces a longer text",
       [](TaggedString& s) {
         s.AssignText("abcdef");
         s.AssignText("xy");
       },
       {true, 7, "xy", 0, 1}},
      {"growth keeps tag and decimals",
       [](TaggedString& s) {
         s.AssignText("ab");
         s.SetCodePage(1252);
         s.SetDecimals(4);
         // 26 characters plus 2 make 28, and 84 / 2 + 11 = 53.
         s.AppendText("cdefghijklmnopqrstuvwxyz");
       },
       {true, 53, "abcdefghijklmnopqrstuvwxyz", 1252, 4}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    TaggedString s;
    sequence.steps(s);
    EXPECT_EQ(Observe(s), sequence.expected);
  }
}

TEST_F(TaggedStringGrowthTest, AFreshBlockIsTaggedWithTheDefaultCodePageOfThatMoment) {
  SetDefaultCodePage(65001);
  TaggedString tagged("x");
  SetDefaultCodePage(0);
  TaggedString untagged("x");
  EXPECT_EQ(tagged.CodePageTag(), 65001);
  EXPECT_EQ(untagged.CodePageTag(), 0);
  // Growth does not re-read the default.
  SetDefaultCodePage(1252);
  // The 34 characters do not fit the 16 of the first block, so a new one is needed while the
  // default is 1252; the tag must come from the old block.
  tagged.AppendText("a longer text than the block holds");
  EXPECT_EQ(tagged.CodePageTag(), 65001);
}

TEST_F(TaggedStringGrowthTest, GrowthCopiesTheWholeCharacterArea) {
  TaggedString s;
  s.AssignText("abcdef");  // capacity 7
  s.AssignText("ab");      // "ab\0def\0"
  s.Reserve(20, false);    // (3 * 20) / 2 + 11
  ASSERT_EQ(s.CharCapacity(), 41);
  // The length is given because a C string comparison would stop after "ab" and miss whether the
  // old tail was copied.
  EXPECT_EQ(std::string(s.Text(), 7), std::string("ab\0def\0", 7));
}

TEST_F(TaggedStringGrowthTest, ANullStringReadsAsTheSharedEmptyText) {
  TaggedString a;
  TaggedString b;
  EXPECT_STREQ(a.Text(), "");
  EXPECT_EQ(a.Text(), b.Text());
  // Even an empty append creates a block, so the text pointer leaves the shared one until Release.
  a.AppendText("");
  EXPECT_NE(a.Text(), b.Text());
  a.Release();
  EXPECT_FALSE(a.HasBlock());
  EXPECT_EQ(a.Text(), b.Text());
}

TEST_F(TaggedStringGrowthTest, CopiesOwnTheirBlocks) {
  struct Case {
    const char* name;
    std::function<void(TaggedString&)> makeSource;
    // Set only after the source is built, so a tag equal to it must have been read during the
    // copy.
    int defaultAtCopy;
    Observed expected;
  };
  const Case cases[] = {
      {"tagged 1252 with 7 decimals",
       [](TaggedString& s) {
         s.AssignText("abc");
         s.SetCodePage(1252);
         // The copy keeps the tag but falls back to 1 decimal, and its capacity is 3 + 15 = 18,
         // not the 4 of the source.
         s.SetDecimals(7);
       },
       0,
       {true, 18, "abc", 1252, 1}},
      {"untagged takes the default code page", [](TaggedString& s) { s.AssignText("abc"); }, 65001,
       {true, 18, "abc", 65001, 1}},
      {"empty text gives a null string",
       [](TaggedString& s) {
         // The source does have a block here; it is the empty text that makes the copy null, and
         // the tag is lost with it.
         s.SetCodePage(1252);
       },
       0,
       {false, 0, "", 0, 1}},
      {"null gives a null string", [](TaggedString&) {}, 0, {false, 0, "", 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultCodePage(0);
    TaggedString source;
    c.makeSource(source);
    SetDefaultCodePage(c.defaultAtCopy);
    TaggedString copy(source);
    EXPECT_EQ(Observe(copy), c.expected);
    // Starts with a block of 13 + 15 = 28, so the expected 18 shows that assignment replaces the
    // old block instead of reusing it.
    TaggedString assigned("previous text");
    assigned = source;
    EXPECT_EQ(Observe(assigned), c.expected);
    if (copy.HasBlock()) {
      EXPECT_NE(copy.Text(), source.Text());
      copy.AppendText("!");
      EXPECT_STREQ(source.Text(), "abc");
    }
  }
}

TEST_F(TaggedStringGrowthTest, MovingHandsTheBlockOver) {
  TaggedString source("abc");
  // The same address after each move proves that the block itself changed hands and no characters
  // were copied.
  const char* chars = source.Text();
  TaggedString moved(std::move(source));
  EXPECT_EQ(moved.Text(), chars);
  EXPECT_FALSE(source.HasBlock());  // NOLINT(bugprone-use-after-move): a moved-from string is null
  TaggedString target("other");
  target = std::move(moved);
  EXPECT_EQ(target.Text(), chars);
  EXPECT_FALSE(moved.HasBlock());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace orvix::text
