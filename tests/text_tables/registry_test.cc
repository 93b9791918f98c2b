// The pointer array and the code page table registry: growth, errors and
// their texts, insertion and element access, the lookup memo, and the
// process-wide registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/text_conversion/conversion_test_devices.h"
#include "text/code_page_conversion.h"
#include "text/code_page_registry.h"

namespace orvix::text {
namespace {

using orvix::testing::IconvTestDevice;
using orvix::testing::RationedDevice;
using orvix::testing::ScopedDevice;
using orvix::testing::ScopedRegistry;

// The braces zero every row, so these tables differ only in their code page unless a test fills in
// a mapping.
CodePageTable Table(int codePage) {
  CodePageTable table{};
  table.codePage = codePage;
  table.kind = kTableKindPlain;
  return table;
}

// Code pages of the places in use, 0 for an empty place.
std::vector<int> CodePages(const CodePageRegistry& registry) {
  std::vector<int> pages;
  // HasItem is asked first because ItemAt raises an error for an empty place.
  for (int index = 0; index < registry.Count(); ++index)
    pages.push_back(registry.HasItem(index) ? registry.ItemAt(index)->codePage : 0);
  return pages;
}

// The three numbers are compared as one value, so a failed check prints all of them through the
// operator below.
struct Counters {
  int count;
  int capacity;
  int growthStep;
  bool operator==(const Counters&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{count " << c.count << ", capacity " << c.capacity << ", step " << c.growthStep << "}";
}

Counters CountersOf(const PointerArray& array) { return {array.Count(), array.Capacity(), array.GrowthStep()}; }

// The error a call raises: its code and text; code 0 when none.
struct Raised {
  int code = 0;
  std::string text;
};

// Only ContainerError is caught. Any other exception leaves the helper and fails the test.
Raised Catch(const std::function<void()>& call) {
  try {
    call();
  } catch (const ContainerError& error) {
    return {error.code(), error.what()};
  }
  return {};
}

// Error 15 reports the element size of the refused block, which for the item array depends on the
// platform's pointer width.
const std::string kPointerSize = std::to_string(sizeof(void*));

class RegistryTest : public ::testing::Test {
 protected:
  // Fills the registry with tables of the given code pages, appended.
  void Fill(std::initializer_list<int> pages) {
    for (int page : pages) {
      const CodePageTable table = Table(page);
      // Passing the address of a local is fine because the registry keeps a copy of its own.
      registry_.InsertCopy(&table, -1);
    }
  }

  // The order of these members matters: registry_ is destroyed first, while device_ is still the
  // current device, and scoped_ restores the previous device before device_ goes.
  IconvTestDevice device_;
  ScopedDevice scoped_{&device_};
  CodePageRegistry registry_;
};

TEST_F(RegistryTest, StartsEmptyWithTheStoredDefaults) {
  EXPECT_TRUE(registry_.OwnsItems());
  EXPECT_EQ(CountersOf(registry_), (Counters{0, 0, 10}));
  EXPECT_EQ(registry_.BaseIndex(), 0);
  // Memo page -1 with index -1 is the state before the first lookup.
  EXPECT_EQ(registry_.MemoCodePage(), -1);
  EXPECT_EQ(registry_.MemoIndex(), -1);
  EXPECT_FALSE(registry_.HasItem(0));
}

// When the places run out, the new capacity is the new count plus the growth step plus 2. The
// first insertion gives 1 + 10 + 2 = 13, the fourteenth 14 + 10 + 2 = 26, and with step 3 the
// first gives 6.
TEST_F(RegistryTest, InsertionsGrowTheArrayAndPlaceTheCopies) {
  struct Step {
    int codePage;
    int position;
    int answer;
  };
  struct Case {
    const char* name;
    int growthStep;
    std::vector<Step> steps;
    Counters counters;
    std::vector<int> pages;
  };
  std::vector<Step> fourteen;
  for (int k = 0; k < 14; ++k) fourteen.push_back({1000 + k, -1, k});
  std::vector<int> fourteenPages;
  for (int k = 0; k < 14; ++k) fourteenPages.push_back(1000 + k);
  // Thirteen and fourteen insertions lie on either side of the first growth, so the longer list is
  // cut to make the shorter one.
  std::vector<Step> thirteen(fourteen.begin(), fourteen.begin() + 13);
  std::vector<int> thirteenPages(fourteenPages.begin(), fourteenPages.begin() + 13);

  const Case cases[] = {
      {"first insertion makes room for 13", 10, {{1252, -1, 0}}, {1, 13, 10}, {1252}},
      {"a negative position appends", 10, {{1252, -1, 0}, {850, -7, 1}}, {2, 13, 10}, {1252, 850}},
      {"position 0 moves both up", 10, {{1252, -1, 0}, {850, -1, 1}, {1256, 0, 0}}, {3, 13, 10}, {1256, 1252, 850}},
      {"a middle position", 10, {{1252, -1, 0}, {850, -1, 1}, {1256, 1, 1}}, {3, 13, 10}, {1252, 1256, 850}},
      {"the position just past the last place appends", 10, {{1252, 0, 0}, {850, 1, 1}}, {2, 13, 10}, {1252, 850}},
      {"thirteen fit the first block", 10, thirteen, {13, 13, 10}, thirteenPages},
      {"the fourteenth grows to 26", 10, fourteen, {14, 26, 10}, fourteenPages},
      {"step 3 makes room for 6", 3, {{1252, -1, 0}}, {1, 6, 3}, {1252}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodePageRegistry registry;
    // The step has to be set before the first insertion, which already uses it to size the block.
    registry.SetGrowthStep(c.growthStep);
    for (const Step& step : c.steps) {
      const CodePageTable table = Table(step.codePage);
      EXPECT_EQ(registry.InsertCopy(&table, step.position), step.answer) << "code page " << step.codePage;
    }
    EXPECT_EQ(CountersOf(registry), c.counters);
    EXPECT_EQ(CodePages(registry), c.pages);
  }
}

TEST_F(RegistryTest, TheRegistryHoldsItsOwnCopy) {
  CodePageTable table = Table(1252);
  table.rows[3][7] = 0x1234;
  registry_.InsertCopy(&table, -1);
  CodePageTable* copy = registry_.ItemAt(0);
  EXPECT_NE(copy, &table);
  EXPECT_EQ(copy->rows[3][7], 0x1234);
  // Changing the original after the insertion shows that the copy shares no storage with it.
  table.rows[3][7] = 0;
  table.codePage = 850;
  EXPECT_EQ(copy->rows[3][7], 0x1234);
  EXPECT_EQ(copy->codePage, 1252);
}

// The error text lists the code, then the count, the offending value, the capacity and the growth
// step: "KTRerr:7--2,3,13,10" is index 3 asked of 2 places in a block of 13 with step 10. For
// error 6 the value is the number of places asked for.
TEST_F(RegistryTest, ErrorsCarryTheirTextsAndLeaveTheArrayAsDescribed) {
  struct Case {
    const char* name;
    std::function<void(CodePageRegistry&)> setup;
    std::function<void(CodePageRegistry&)> call;
    struct {
      int code;
      const char* text;
    } expected;
    Counters after;
    std::vector<int> pagesAfter;
  };
  // Page 437 appears in none of the expected lists, so a refused insertion that left its table
  // behind would show.
  const CodePageTable table = Table(437);
  auto two = [](CodePageRegistry& r) {
    const CodePageTable a = Table(1252), b = Table(850);
    r.InsertCopy(&a, -1);
    r.InsertCopy(&b, -1);
  };
  auto none = [](CodePageRegistry&) {};
  // The order of the checks shows in the codes: a null table at position 5 of 2 places raises the
  // missing-table error, not the position error.
  const Case cases[] = {
      {"ItemAt one past the last place", two, [](CodePageRegistry& r) { r.ItemAt(2); },
       {kErrorIndexRange, "KTRerr:7--2,2,13,10"}, {2, 13, 10}, {1252, 850}},
      {"ItemAt offset 3 of 2 places", two, [](CodePageRegistry& r) { r.ItemAt(3); },
       {kErrorIndexRange, "KTRerr:7--2,3,13,10"}, {2, 13, 10}, {1252, 850}},
      {"ItemAt below the first place", two, [](CodePageRegistry& r) { r.ItemAt(-1); },
       {kErrorIndexRange, "KTRerr:7--2,-1,13,10"}, {2, 13, 10}, {1252, 850}},
      {"ItemAt on the empty array", none, [](CodePageRegistry& r) { r.ItemAt(0); },
       {kErrorIndexRange, "KTRerr:7--0,0,0,10"}, {0, 0, 10}, {}},
      {"ItemAt an empty place", [](CodePageRegistry& r) { r.Extend(2); },
       [](CodePageRegistry& r) { r.ItemAt(1); }, {kErrorEmptyPlace, "KTRerr:8--2,1,14,10"}, {2, 14, 10}, {0, 0}},
      {"no table given", two, [](CodePageRegistry& r) { r.InsertCopy(nullptr, 5); },
       {kErrorNoTable, "KTRerr:16--2,5,13,10"}, {2, 13, 10}, {1252, 850}},
      {"no table given, negative position", none, [](CodePageRegistry& r) { r.InsertCopy(nullptr, -1); },
       {kErrorNoTable, "KTRerr:16--0,-1,0,10"}, {0, 0, 10}, {}},
      {"a position past the end is refused", two, [&](CodePageRegistry& r) { r.InsertCopy(&table, 3); },
       {kErrorBadPosition, "KTRerr:12--2,3,13,10"}, {2, 13, 10}, {1252, 850}},
      {"far past the end", two, [&](CodePageRegistry& r) { r.InsertCopy(&table, 2147483647); },
       {kErrorBadPosition, "KTRerr:12--2,2147483647,13,10"}, {2, 13, 10}, {1252, 850}},
      {"past the end of the empty array", none, [&](CodePageRegistry& r) { r.InsertCopy(&table, 1); },
       {kErrorBadPosition, "KTRerr:12--0,1,0,10"}, {0, 0, 10}, {}},
      {"growth switched off on the empty array", [](CodePageRegistry& r) { r.SetGrowthStep(0); },
       [&](CodePageRegistry& r) { r.InsertCopy(&table, -1); }, {kErrorNoGrowth, "KTRerr:6--0,1,0,0"}, {0, 0, 0},
       {}},
      {"growth switched off on a full array",
       [](CodePageRegistry& r) {
         // The first call makes room for 1 + 10 + 2 = 13 places and the second fills them exactly.
         // The step goes to 0 last, as an insertion that needs to grow is refused while it is 0.
         r.Extend(1);
         r.Extend(12);
         r.SetGrowthStep(0);
       },
       [&](CodePageRegistry& r) { r.InsertCopy(&table, 0); }, {kErrorNoGrowth, "KTRerr:6--13,1,13,0"}, {13, 13, 0},
       std::vector<int>(13, 0)},
      {"Extend by a negative number", two, [](CodePageRegistry& r) { r.Extend(-1); },
       {kErrorNoGrowth, "KTRerr:6--2,-1,13,10"}, {2, 13, 10}, {1252, 850}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodePageRegistry registry;
    c.setup(registry);
    const Raised raised = Catch([&] { c.call(registry); });
    EXPECT_EQ(raised.code, c.expected.code);
    EXPECT_EQ(raised.text, std::string(c.expected.text));
    EXPECT_EQ(CountersOf(registry), c.after);
    EXPECT_EQ(CodePages(registry), c.pagesAfter);
  }
}

// Here the text holds the element size and the element count of the refused block, then -1 twice.
// The array grows and opens the place before the copy is allocated, so a refused copy leaves an
// empty place behind, while a refused item block leaves the array as it was.
TEST_F(RegistryTest, RefusedBlocksRaiseError15) {
  struct Case {
    const char* name;
    int existing;  // tables inserted before blocks are refused
    int allowed;   // blocks granted to the failing insertion
    int position;
    std::string text;
    Counters after;
    std::vector<int> pagesAfter;
  };
  // The third case grants one block, which goes to the item array, so the copy is what fails. The
  // fourth already has room for 13 and grants none: tables 1 and 2 have moved up to places 1 and
  // 2, and place 0 stays empty.
  const Case cases[] = {
      {"the item block", 0, 0, -1, "KTRerr:15--" + kPointerSize + ",13,-1,-1", {0, 0, 10}, {}},
      {"the grown item block", 13, 0, -1, "KTRerr:15--" + kPointerSize + ",26,-1,-1", {13, 13, 10},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"the table copy at the end", 0, 1, -1, "KTRerr:15--2312,1,-1,-1", {1, 13, 10}, {0}},
      {"the table copy at the front", 2, 0, 0, "KTRerr:15--2312,1,-1,-1", {3, 13, 10}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Enough blocks for the setup; Allow then replaces the number just before the insertion that
    // has to fail.
    RationedDevice rationed(1000);
    ScopedDevice scoped(&rationed);
    CodePageRegistry registry;
    for (int k = 1; k <= c.existing; ++k) {
      const CodePageTable table = Table(k);
      registry.InsertCopy(&table, -1);
    }
    rationed.Allow(c.allowed);
    const CodePageTable table = Table(437);
    const Raised raised = Catch([&] { registry.InsertCopy(&table, c.position); });
    EXPECT_EQ(raised.code, kErrorNoMemory);
    EXPECT_EQ(raised.text, c.text);
    EXPECT_EQ(CountersOf(registry), c.after);
    EXPECT_EQ(CodePages(registry), c.pagesAfter);
    // Empty places are passed over by lookups and refused by ItemAt.
    EXPECT_EQ(registry.FindCodePage(437), -1);
    for (int index = 0; index < registry.Count(); ++index) {
      if (!registry.HasItem(index)) {
        EXPECT_EQ(Catch([&] { registry.ItemAt(index); }).code, kErrorEmptyPlace);
      }
    }
    // After the failure the array takes insertions again.
    rationed.Allow(1000);
    EXPECT_GE(registry.InsertCopy(&table, -1), 0);
    // The lookup of 437 above left "absent" in the memo, so this also needs the insertion in
    // between to have dropped it.
    EXPECT_EQ(registry.ItemAt(registry.FindCodePage(437))->codePage, 437);
  }
}

TEST_F(RegistryTest, CheckAllocationAndExtend) {
  int block = 0;
  registry_.CheckAllocation(&block, 4, 7);  // returns
  // Size and count are passed through to the text unchanged.
  EXPECT_EQ(Catch([&] { registry_.CheckAllocation(nullptr, 4, 7); }).text, "KTRerr:15--4,7,-1,-1");
  EXPECT_EQ(Catch([&] { registry_.RaiseError(99, -3); }).text, "KTRerr:99--0,-3,0,10");

  // Extending by nothing allocates nothing, so the capacity stays 0.
  registry_.Extend(0);
  EXPECT_EQ(CountersOf(registry_), (Counters{0, 0, 10}));
  // 20 + 10 + 2 = 32.
  registry_.Extend(20);
  EXPECT_EQ(CountersOf(registry_), (Counters{20, 32, 10}));
  for (int index = 0; index < 20; ++index) EXPECT_FALSE(registry_.HasItem(index)) << index;
  registry_.Extend(12);  // fits the block exactly
  EXPECT_EQ(CountersOf(registry_), (Counters{32, 32, 10}));
  // One place more than the block holds: 33 + 10 + 2 = 45.
  registry_.Extend(1);
  EXPECT_EQ(CountersOf(registry_), (Counters{33, 45, 10}));
}

TEST_F(RegistryTest, HasItemOnlyForPlacesInUseHoldingAnItem) {
  Fill({1252, 850});
  registry_.Extend(1);
  struct Case {
    int index;
    bool has;
  };
  // Place 2 is in use but empty, 3 lies in the block but beyond the count, and 13 is beyond the
  // block itself. The smallest int is written as a difference because 2147483648 does not fit an
  // int literal.
  const Case cases[] = {{-1, false}, {0, true}, {1, true}, {2, false}, {3, false}, {13, false}, {-2147483647 - 1, false}};
  for (const Case& c : cases) EXPECT_EQ(registry_.HasItem(c.index), c.has) << "index " << c.index;
}

TEST_F(RegistryTest, LookupAndMemo) {
  // Code page 0 is looked up as 1252 and remembered as 1252.
  EXPECT_EQ(registry_.FindCodePage(0), -1);
  EXPECT_EQ(registry_.MemoCodePage(), 1252);
  EXPECT_EQ(registry_.MemoIndex(), -1);
  EXPECT_EQ(registry_.FindCodePage(1252), -1);  // from the memo
  EXPECT_EQ(registry_.FindCodePage(850), -1);
  EXPECT_EQ(registry_.MemoCodePage(), 850);

  // The insertions must drop the memo, which still says that 850 is absent.
  Fill({850, 1252, 850});
  EXPECT_EQ(registry_.FindCodePage(850), 0);  // the lower of two wins
  EXPECT_EQ(registry_.FindCodePage(0), 1);
  EXPECT_EQ(registry_.MemoCodePage(), 1252);
  EXPECT_EQ(registry_.MemoIndex(), 1);

  // A repeated code page is answered from the memo without a scan.
  registry_.ItemAt(1)->codePage = 437;
  EXPECT_EQ(registry_.FindCodePage(1252), 1);
  EXPECT_EQ(registry_.FindCodePage(437), 1);
  EXPECT_EQ(registry_.FindCodePage(1252), -1);
}

TEST_F(RegistryTest, NoLookupAnswersFromAMemoThatAnInsertionMadeStale) {
  struct Case {
    const char* name;
    std::vector<int> before;  // tables present before the lookup
    int lookedUp;
    int insertCodePage;
    int insertPosition;
    int expected;  // the lookup after the insertion
  };
  // A stale memo would give the old answer: with 850 and 1252 present, 1252 is remembered at 1,
  // and putting 437 in front moves it to 2. Page -1 is special because it equals the memo's
  // starting page: a memo merely set back to -1 and -1 would answer -1 although the table now sits
  // at 0.
  const Case cases[] = {
      {"a table for a code page remembered as absent", {}, 1252, 1252, -1, 0},
      {"the same through code page 0", {850}, 0, 1252, -1, 1},
      {"a remembered table moved up", {850, 1252}, 1252, 437, 0, 2},
      {"a second table placed before the remembered one", {850, 1252}, 1252, 1252, 0, 0},
      {"a table for code page -1", {}, -1, -1, -1, 0},
      {"a table after the remembered one changes nothing", {1252}, 1252, 1252, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodePageRegistry registry;
    for (int page : c.before) {
      const CodePageTable table = Table(page);
      registry.InsertCopy(&table, -1);
    }
    registry.FindCodePage(c.lookedUp);
    // The repeat is a memo hit, so the insertion meets a memo that is already in use.
    registry.FindCodePage(c.lookedUp);
    const CodePageTable table = Table(c.insertCodePage);
    registry.InsertCopy(&table, c.insertPosition);
    EXPECT_EQ(registry.FindCodePage(c.lookedUp), c.expected);
    EXPECT_EQ(registry.FindCodePage(c.lookedUp), c.expected);  // and from the memo
  }
}

// The memo has to be dropped even when the insertion throws, because the places have moved by
// then. A memo left at 1 would point to the table for 850.
TEST_F(RegistryTest, AFailedCopyInsertionForgetsTheMemoToo) {
  RationedDevice rationed(1000);
  ScopedDevice scoped(&rationed);
  CodePageRegistry registry;
  for (int page : {850, 1252}) {
    const CodePageTable table = Table(page);
    registry.InsertCopy(&table, -1);
  }
  ASSERT_EQ(registry.FindCodePage(1252), 1);
  // The block of 13 has room left, so the first allocation refused is the one for the copy.
  rationed.Allow(0);
  const CodePageTable table = Table(437);
  EXPECT_EQ(Catch([&] { registry.InsertCopy(&table, 0); }).code, kErrorNoMemory);
  // The places moved up under the memo: the lookup scans and finds 1252 at 2.
  EXPECT_EQ(registry.FindCodePage(1252), 2);
  EXPECT_EQ(registry.ItemAt(2)->codePage, 1252);
}

// ---------------------------------------------------------------------------
// The process-wide registry

TEST(ProcessRegistryTest, CreatedEmptyAtLoad) {
  CodePageRegistry* registry = ProcessRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(CountersOf(*registry), (Counters{0, 0, 10}));
  EXPECT_TRUE(registry->OwnsItems());
  EXPECT_EQ(registry->BaseIndex(), 0);
  EXPECT_EQ(FindCodePage(1252), -1);
  // A lookup writes the memo even when it finds nothing, so the memo's page is checked only after
  // one.
  EXPECT_EQ(registry->MemoCodePage(), 1252);
  EXPECT_EQ(FindCodePage(0), -1);
  EXPECT_EQ(FindCodePage(65001), -1);
  EXPECT_EQ(registry->MemoCodePage(), 65001);
}

TEST(ProcessRegistryTest, WithoutARegistryEveryLookupAnswersMinusOne) {
  // The previous registry is put back by hand on the last line. The checks in between are EXPECTs,
  // which carry on after a failure; an ASSERT would return early and leave later tests without a
  // registry.
  CodePageRegistry* previous = SetProcessRegistryForTesting(nullptr);
  for (int page : {0, 1, 437, 1252, 65001, -1}) EXPECT_EQ(FindCodePage(page), -1) << "code page " << page;
  // The conversions go on without tables.
  IconvTestDevice device;
  ScopedDevice scoped(&device);
  char bytes[8] = {};
  EXPECT_EQ(NarrowText(65001, u"\u00E9", 1, bytes, 8), 2);
  EXPECT_EQ(std::string(bytes), "\xC3\xA9");
  // The buffer still holds the two UTF-8 bytes and their zero, so the comparison below passes only
  // if this call stores its own terminator after the one byte.
  EXPECT_EQ(NarrowText(1252, u"\u00E9", 1, bytes, 8), 1);
  EXPECT_EQ(std::string(bytes), "\xE9");
  SetProcessRegistryForTesting(previous);
}

TEST(ProcessRegistryTest, CreationLeavesThePointerEmptyWhenRefused) {
  RationedDevice refusing(0);
  {
    ScopedDevice scoped(&refusing);
    EXPECT_EQ(CreateRegistry(), nullptr);
  }
  // One block is enough because an empty registry has no item array yet; that comes with the first
  // insertion.
  RationedDevice granting(1);
  ScopedDevice scoped(&granting);
  CodePageRegistry* registry = CreateRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(CountersOf(*registry), (Counters{0, 0, 10}));
  EXPECT_EQ(registry->MemoCodePage(), -1);
  EXPECT_EQ(registry->MemoIndex(), -1);
  // The object lives in a block from the device, so it is destroyed by an explicit destructor call
  // and the block goes back through platform::Free, not through delete. Both happen while the
  // granting device is still current.
  registry->~CodePageRegistry();
  platform::Free(registry);
}

TEST(ProcessRegistryTest, TheDispatchersConsultTheProcessWideRegistry) {
  IconvTestDevice device;
  ScopedDevice scoped(&device);
  ScopedRegistry replaced;
  CodePageTable table = Table(1252);
  // Entry 0x41 of the first row stands for byte 0x80 + 0x41 = 0xC1.
  table.rows[0][0x41] = 0x0416;
  replaced.registry().InsertCopy(&table, -1);
  char bytes[4] = {};
  EXPECT_EQ(NarrowText(1252, u"\u0416", 1, bytes, 4), 1);
  EXPECT_EQ(bytes[0], '\xC1');
  EXPECT_EQ(ProcessRegistry(), &replaced.registry());
  EXPECT_EQ(FindCodePage(0), 0);
  // No recorded code page means that the table alone served the conversion.
  EXPECT_TRUE(device.codePagesSeen.empty());
}

}  // namespace
}  // namespace orvix::text
