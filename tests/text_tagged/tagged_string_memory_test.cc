// A block that cannot be obtained: every operation throws std::bad_alloc
// before it writes anything, so the string is exactly as it was.
#include <climits>
#include <functional>
#include <new>
#include <string>

#include "tests/text_tagged/tagged_string_test_support.h"

namespace orvix::text {
namespace {

using orvix::testing::Observe;
using orvix::testing::Observed;
using orvix::testing::RationedDevice;
using orvix::testing::ScopedDevice;

// Checks the state of a TaggedString after an allocation fails, using a RationedDevice that grants
// a set number of blocks. Each case builds its string with plenty of blocks, records it with
// Observe, cuts the ration and expects the operation to throw with the record unchanged. The
// second test does the same for construction, copy and assignment, where there may be no earlier
// block to preserve.
class TaggedStringMemoryTest : public orvix::testing::TaggedStringTest {};

TEST_F(TaggedStringMemoryTest, ARefusedBlockLeavesTheStringAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TaggedString&)> setup;  // with every block granted
    int allowed;                               // blocks granted to the operation
    std::function<void(TaggedString&)> operation;
  };
  auto none = [](TaggedString&) {};
  auto abc = [](TaggedString& s) {  // capacity 4, tagged 1252, 3 decimals
    s.AssignText("abc");
    s.SetCodePage(1252);
    s.SetDecimals(3);
  };
  // Two bytes encode the last letter, so the text is 5 bytes long and Recode has real conversion
  // work to do.
  auto utf8 = [](TaggedString& s) {
    s.AssignText("caf\xC3\xA9");
    s.SetCodePage(65001);
  };
  // Built before any ration is installed, so its block does not count against the ration of the
  // cases that append it.
  TaggedString longSource;
  longSource.AssignText("a source longer than any block here");
  longSource.SetCodePage(1251);

  // Operations that need several blocks appear once per step: 0 refuses the first block, 1 lets it
  // through and refuses the second. The Reserve cases allow 100, so there the ration is not what
  // makes them throw.
  const Case cases[] = {
      {"AppendText on a null string", none, 0, [](TaggedString& s) { s.AppendText("x"); }},
      {"AppendText growing", abc, 0, [](TaggedString& s) { s.AppendText("defg"); }},
      {"AppendChar growing", abc, 0, [](TaggedString& s) { s.AppendChar('d'); }},
      {"AppendInt growing", abc, 0, [](TaggedString& s) { s.AppendInt(12345); }},
      {"AppendNumber: its temporary string", abc, 0, [](TaggedString& s) { s.AppendNumber(1.5); }},
      {"AppendNumber: the growth", abc, 1, [](TaggedString& s) { s.AppendNumber(1.5); }},
      {"AppendTagged: the growth of a fresh block", none, 1,
       [&](TaggedString& s) { s.AppendTagged(longSource); }},
      {"AppendTagged: an empty target keeps its tag",
       [](TaggedString& s) { s.SetCodePage(850); }, 0, [&](TaggedString& s) { s.AppendTagged(longSource); }},
      {"SetCodePage on a null string", none, 0, [](TaggedString& s) { s.SetCodePage(1252); }},
      {"SetDecimals on a 2-byte block", [](TaggedString& s) { s.AssignText("a"); }, 0,
       [](TaggedString& s) { s.SetDecimals(7); }},
      {"AssignText growing", abc, 0, [](TaggedString& s) { s.AssignText("a longer text"); }},
      {"AssignWide on a null string", none, 0, [](TaggedString& s) { s.AssignWide(u"x", 1); }},
      {"AssignWide growing", abc, 0, [](TaggedString& s) { s.AssignWide(u"a longer text", -1); }},
      {"Recode: its buffer", utf8, 0, [](TaggedString& s) { s.Recode(1252); }},
      {"Recode: the growth", utf8, 1, [](TaggedString& s) { s.Recode(1252); }},
      {"Recode: the second buffer for malformed text",
       [](TaggedString& s) {
         // The literal is split because a, b and c are hex digits and would otherwise be read as
         // part of the last escape.
         s.AssignText("\x80\x80\x80" "abc");
         s.SetCodePage(65001);
       },
       1, [](TaggedString& s) { s.Recode(1252); }},
      {"Reserve past the int32 range on a null string", none, 100,
       [](TaggedString& s) { s.Reserve(INT_MAX - 1, true); }},
      {"Reserve past the int32 range", abc, 100, [](TaggedString& s) { s.Reserve(INT_MAX, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultCodePage(65001);
    RationedDevice rationed(1000);
    // Declared before the string, so the string is destroyed while the rationed device is still
    // installed.
    ScopedDevice scoped(&rationed);
    TaggedString s;
    c.setup(s);
    // Taken after the setup and before the ration is cut; it includes the capacity, tag and
    // decimals, so a header changed too early fails the test as well.
    const Observed before = Observe(s);
    rationed.Allow(c.allowed);
    EXPECT_THROW(c.operation(s), std::bad_alloc);
    EXPECT_EQ(Observe(s), before);
    // With memory again the string works as before.
    rationed.Allow(1000);
    s.AppendText("!");
    EXPECT_EQ(std::string(s.Text()), before.text + "!");
  }
}

TEST_F(TaggedStringMemoryTest, CreationAndCopyThrowWhenRefused) {
  RationedDevice rationed(0);
  ScopedDevice scoped(&rationed);
  EXPECT_THROW(TaggedString("abc"), std::bad_alloc);
  TaggedString empty;
  TaggedString fromEmpty(empty);  // needs no block
  EXPECT_FALSE(fromEmpty.HasBlock());
  // The one block goes to the source, which leaves none for the copy or the assignment below.
  rationed.Allow(1);
  TaggedString source("abc");
  EXPECT_THROW(TaggedString copy(source), std::bad_alloc);
  TaggedString target;
  EXPECT_THROW(target = source, std::bad_alloc);
  EXPECT_FALSE(target.HasBlock());
}

}  // namespace
}  // namespace orvix::text
