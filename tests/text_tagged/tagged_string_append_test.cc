// Appending strings to strings: tags, and text from the string itself.
#include <functional>
#include <string>

#include "tests/text_tagged/tagged_string_test_support.h"

namespace orvix::text {
namespace {

using orvix::testing::Observe;
using orvix::testing::Observed;

// Runs table rows of setup steps on fresh strings and compares the target's block size, text, tag
// and decimals with what is expected. The default code page is shared state which a string takes
// as its tag when it gets its block, so it has to be set before the strings are filled. The
// self-append rows depend on a block with no spare room, since only growth moves the text away
// from the pointer being read.
class TaggedStringAppendTest : public orvix::testing::TaggedStringTest {};

TEST_F(TaggedStringAppendTest, AppendTaggedAdoptsATagOnlyWhenEmpty) {
  struct Case {
    const char* name;
    std::function<void(TaggedString&)> makeTarget;
    std::function<void(TaggedString&)> makeSource;
    int defaultCodePage;
    // In order: whether there is a block, its capacity with the terminator, the text, the tag and
    // the decimals.
    Observed expected;
  };
  auto tagged1252 = [](TaggedString& s) {
    s.AssignText("xyz");
    s.SetCodePage(1252);
  };
  auto none = [](TaggedString&) {};
  const Case cases[] = {
      {"null target takes the source's tag", none, tagged1252, 65001, {true, 16, "xyz", 1252, 1}},
      {"target with text keeps its tag",
       [](TaggedString& s) {
         s.AssignText("ab");
         s.SetCodePage(850);
       },
       tagged1252, 65001, {true, 21, "abxyz", 850, 1}},
      {"untagged target with text stays untagged", [](TaggedString& s) { s.AssignText("ab"); }, tagged1252, 0,
       {true, 21, "abxyz", 0, 1}},
      {"target with text keeps the tag it was made with", [](TaggedString& s) { s.AssignText("ab"); }, tagged1252,
       65001, {true, 21, "abxyz", 65001, 1}},
      {"empty target with a block adopts",
       [](TaggedString& s) {
         // SetCodePage gives a null string an empty block. The append replaces tag 850 with 1252
         // but keeps the target's own 4 decimals.
         s.SetCodePage(850);
         s.SetDecimals(4);
       },
       tagged1252, 65001, {true, 16, "xyz", 1252, 4}},
      {"null source gives a block tagged with the default", none, none, 65001, {true, 16, "", 65001, 1}},
      {"untagged source gives the default", none, [](TaggedString& s) { s.SetCodePage(0); }, 1250,
       {true, 16, "", 1250, 1}},
      {"default 0 leaves the target untagged", none, none, 0, {true, 16, "", 0, 1}},
      {"long source grows the fresh block", none,
       [](TaggedString& s) {
         // Twenty characters do not fit the 16 of a fresh block, so the tag has to survive the
         // growth to 44.
         s.AssignText("0123456789abcdefghij");
         s.SetCodePage(1251);
       },
       0, {true, 44, "0123456789abcdefghij", 1251, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultCodePage(c.defaultCodePage);
    TaggedString target;
    TaggedString source;
    c.makeTarget(target);
    c.makeSource(source);
    TaggedString& result = target.AppendTagged(source);
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(Observe(target), c.expected);
  }
}

TEST_F(TaggedStringAppendTest, TextFromTheStringItselfSurvivesGrowth) {
  struct Case {
    const char* name;
    const char* initial;  // assigned without slack, so every append grows
    std::function<void(TaggedString&)> step;
    const char* expected;
  };
  const Case cases[] = {
      {"AppendText of its own text", "abcd", [](TaggedString& s) { s.AppendText(s.Text()); }, "abcdabcd"},
      {"AppendText of its own suffix", "abcdefgh", [](TaggedString& s) { s.AppendText(s.Text() + 4); },
       "abcdefghefgh"},
      {"AppendTagged of itself", "abcd", [](TaggedString& s) { s.AppendTagged(s); }, "abcdabcd"},
      {"AssignText of its own suffix", "abcdefgh", [](TaggedString& s) { s.AssignText(s.Text() + 2); }, "cdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaggedString s;
    s.AssignText(c.initial);
    const int capacity = s.CharCapacity();
    c.step(s);
    EXPECT_STREQ(s.Text(), c.expected);
    // The name selects this check, so a new append row must start with "Append". AssignText of a
    // suffix shrinks the text and needs no growth.
    if (std::string(c.name).rfind("Append", 0) == 0) {
      // "abcd" fills 5 places and its doubled text needs 9. Without growth the row would not test
      // a source inside a replaced block.
      EXPECT_GT(s.CharCapacity(), capacity);
    }
  }
}

TEST_F(TaggedStringAppendTest, AppendsChainAndMeasureTheirText) {
  TaggedString s;
  s.AppendText("lat=").AppendInt(-12).AppendText("|").AppendTagged(TaggedString("end"));
  s.AppendChar(';');
  EXPECT_STREQ(s.Text(), "lat=-12|end;");
  // Clearing keeps the block; the next append starts at the front again.
  const int capacity = s.CharCapacity();
  s.AssignText("");
  s.AppendText("x");
  EXPECT_STREQ(s.Text(), "x");
  EXPECT_EQ(s.CharCapacity(), capacity);
}

}  // namespace
}  // namespace orvix::text
