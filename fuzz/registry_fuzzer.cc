// Fuzzing of the code page table registry: a sequence of insertions (at
// any position, of a missing table, with the item block or the table copy
// refused), growth, growth-step changes, lookups and element accesses,
// decoded from the input, runs on a real registry and on a plain model
// (the places with the code page each holds, capacity, growth step).
//
// After every operation the counters must match the model; every error
// must carry the code and exactly the text the rules give, and leave the
// array as they say; every lookup must answer as a scan of the places would
// (the memo never answers stale); every table read back must be the bytes
// that were inserted.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "text/code_page_registry.h"

namespace orvix::fuzz {
namespace {

using text::CodePageRegistry;
using text::CodePageTable;
using text::ContainerError;

// Every table inserted, in order; the model's places refer to them.
std::vector<CodePageTable> tables;

struct Model {
  std::vector<int> places;  // an index into `tables`, or -1 for an empty place
  int64_t capacity = 0;
  int growthStep = 10;
};

std::string ErrorText(int code, int64_t a, int64_t b, int64_t c, int64_t d) {
  char text[128];
  std::snprintf(text, sizeof text, "KTRerr:%d--%lld,%lld,%lld,%lld", code, static_cast<long long>(a),
                static_cast<long long>(b), static_cast<long long>(c), static_cast<long long>(d));
  return text;
}

// What an operation must raise, if anything.
struct Expected {
  std::optional<int> code;
  std::string text;
};

Expected Raise(const Model& m, int code, int64_t argument) {
  return {code, ErrorText(code, static_cast<int64_t>(m.places.size()), argument, m.capacity, m.growthStep)};
}

// Extend by `places` on the model; the error it raises, if any. `refused`:
// the item block will be refused.
Expected Extend(Model& m, int places, bool refused) {
  if (places < 0) return Raise(m, 6, places);
  const int64_t needed = static_cast<int64_t>(m.places.size()) + places;
  if (needed > m.capacity) {
    if (m.growthStep == 0) return Raise(m, 6, places);
    const int64_t newCapacity = needed + m.growthStep + 2;
    if (refused) return {15, ErrorText(15, static_cast<int64_t>(sizeof(void*)), newCapacity, -1, -1)};
    m.capacity = newCapacity;
  }
  m.places.resize(static_cast<size_t>(needed), -1);
  return {};
}

int Scan(const Model& m, int codePage) {
  if (codePage == 0) codePage = 1252;
  for (size_t i = 0; i < m.places.size(); ++i) {
    if (m.places[i] >= 0 && tables[static_cast<size_t>(m.places[i])].codePage == codePage) return static_cast<int>(i);
  }
  return -1;
}

CodePageTable TableFrom(FuzzedDataProvider& in) {
  CodePageTable table;
  std::memset(&table, 0, sizeof table);
  constexpr int kCodePages[] = {1252, 1256, 1251, 65001, 0, -1, 437};
  table.codePage = in.ConsumeBool() ? in.PickValueInArray(kCodePages) : in.ConsumeIntegral<int32_t>();
  table.kind = in.ConsumeBool() ? 1 : 5;
  // A distinct fill, so every copy read back can be told apart.
  const uint16_t seed = in.ConsumeIntegral<uint16_t>();
  for (int r = 0; r < 9; ++r) {
    for (int k = 0; k < 128; ++k) table.rows[r][k] = static_cast<uint16_t>(seed + r * 128 + k);
  }
  return table;
}

void CheckCounters(const CodePageRegistry& registry, const Model& m, const std::string& context) {
  ORVIX_FUZZ_CHECK(registry.Count() == static_cast<int>(m.places.size()) && registry.Capacity() == m.capacity &&
                       registry.GrowthStep() == m.growthStep && registry.BaseIndex() == 0,
                   context + ": count " + std::to_string(registry.Count()) + " capacity " +
                       std::to_string(registry.Capacity()) + " step " + std::to_string(registry.GrowthStep()) +
                       ", model " + std::to_string(m.places.size()) + " " + std::to_string(m.capacity) + " " +
                       std::to_string(m.growthStep));
}

template <typename Body>
void ExpectOutcome(const Expected& expected, const std::string& context, Body&& body) {
  try {
    body();
  } catch (const ContainerError& error) {
    ORVIX_FUZZ_CHECK(expected.code.has_value(), context + ": unexpected error " + error.what());
    ORVIX_FUZZ_CHECK(error.code() == *expected.code && expected.text == error.what(),
                     context + ": raised " + std::to_string(error.code()) + " \"" + error.what() + "\", expected " +
                         std::to_string(*expected.code) + " \"" + expected.text + "\"");
    return;
  }
  ORVIX_FUZZ_CHECK(!expected.code.has_value(), context + ": expected error " + expected.text + ", nothing raised");
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix;
  using namespace orvix::fuzz;
  static FuzzDevice device;
  ScopedCurrentDevice scoped(&device);
  device.Reset();
  tables.clear();

  FuzzedDataProvider in(data, size);
  CodePageRegistry registry;
  Model model;
  std::string history;
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange(0, 7);
    history += " " + std::to_string(op);
    const std::string context = "after ops" + history;
    switch (op) {
      case 0:
      case 1: {  // insertion
        const bool missing = in.ConsumeIntegralInRange(0, 9) == 0;
        const CodePageTable table = TableFrom(in);
        const int count = static_cast<int>(model.places.size());
        int position;
        switch (in.ConsumeIntegralInRange(0, 3)) {
          case 0: position = -1; break;
          case 1: position = in.ConsumeIntegralInRange(INT_MIN, -1); break;
          case 2: position = in.ConsumeIntegralInRange(0, count + 2); break;
          default: position = in.ConsumeIntegral<int>(); break;
        }
        // 0: none refused, 1: the first block (the item block when the array
        // grows, else the copy), 2: the second.
        const int refuse = in.ConsumeIntegralInRange(0, 5) < 4 ? 0 : in.ConsumeIntegralInRange(1, 2);
        Model next = model;
        Expected expected;
        int answer = -1;
        bool copyRefused = false;
        const int64_t offset = position < 0 ? count : position;
        if (missing) {
          expected = Raise(model, 16, position);
        } else if (offset > count) {
          expected = Raise(model, 12, offset);
        } else {
          const bool grows = count + 1 > model.capacity && model.growthStep != 0;
          expected = Extend(next, 1, refuse == 1 && grows);
          if (!expected.code) {
            copyRefused = refuse == (grows ? 2 : 1);
            // The new place comes in at the offset; later places move up.
            next.places.pop_back();
            next.places.insert(next.places.begin() + offset, -1);
            if (copyRefused) {
              expected = {15, ErrorText(15, static_cast<int64_t>(sizeof(CodePageTable)), 1, -1, -1)};
            } else {
              next.places[static_cast<size_t>(offset)] = static_cast<int>(tables.size());
              tables.push_back(table);
              answer = static_cast<int>(offset);
            }
          }
        }
        // Failures before the array changes leave it as it was; a refused
        // copy leaves the new place empty.
        const bool changes = !expected.code || copyRefused;
        device.Reset();
        device.RefuseAllocation(refuse);
        int got = -1;
        ExpectOutcome(expected, context + " InsertCopy(" + std::to_string(position) + ")",
                      [&] { got = registry.InsertCopy(missing ? nullptr : &table, position); });
        device.RefuseAllocation(0);
        if (!expected.code) {
          ORVIX_FUZZ_CHECK(got == answer, context + ": InsertCopy answered " + std::to_string(got) + ", expected " +
                                              std::to_string(answer));
        }
        if (changes) model = next;
        break;
      }
      case 2: {  // lookup
        constexpr int kCodePages[] = {1252, 1256, 1251, 65001, 0, -1, 437, 12345};
        const int codePage = in.ConsumeBool() ? in.PickValueInArray(kCodePages) : in.ConsumeIntegral<int>();
        const int want = Scan(model, codePage);
        const int got = registry.FindCodePage(codePage);
        ORVIX_FUZZ_CHECK(got == want, context + ": FindCodePage(" + std::to_string(codePage) + ") answered " +
                                          std::to_string(got) + ", a scan " + std::to_string(want));
        ORVIX_FUZZ_CHECK(registry.MemoCodePage() == (codePage == 0 ? 1252 : codePage) && registry.MemoIndex() == want,
                         context + ": memo after FindCodePage(" + std::to_string(codePage) + ")");
        break;
      }
      case 3: {  // element access
        const int count = static_cast<int>(model.places.size());
        const int index = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, count + 1) : in.ConsumeIntegral<int>();
        const bool inRange = index >= 0 && index < count;
        const bool holds = inRange && model.places[static_cast<size_t>(index)] >= 0;
        ORVIX_FUZZ_CHECK(registry.HasItem(index) == holds, context + ": HasItem(" + std::to_string(index) + ")");
        Expected expected;
        if (!inRange) {
          expected = Raise(model, 7, index);
        } else if (!holds) {
          expected = Raise(model, 8, index);
        }
        const CodePageTable* item = nullptr;
        ExpectOutcome(expected, context + " ItemAt(" + std::to_string(index) + ")",
                      [&] { item = registry.ItemAt(index); });
        if (holds) {
          const CodePageTable& inserted = tables[static_cast<size_t>(model.places[static_cast<size_t>(index)])];
          ORVIX_FUZZ_CHECK(item != nullptr && std::memcmp(item, &inserted, sizeof(CodePageTable)) == 0,
                           context + ": ItemAt(" + std::to_string(index) + ") is not the table inserted there");
        }
        break;
      }
      case 4: {  // growth by a number of places
        const int places = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 4) : in.ConsumeIntegralInRange(-1000, 3000);
        const bool refuse = in.ConsumeIntegralInRange(0, 3) == 0;
        Model next = model;
        const Expected expected = Extend(next, places, refuse);
        device.Reset();
        device.RefuseAllocation(refuse ? 1 : 0);
        ExpectOutcome(expected, context + " Extend(" + std::to_string(places) + ")", [&] { registry.Extend(places); });
        device.RefuseAllocation(0);
        if (!expected.code) model = next;
        break;
      }
      case 5: {  // growth step
        const int growth = in.ConsumeIntegralInRange(-3, 12);
        registry.SetGrowthStep(growth);
        model.growthStep = growth < 0 ? 0 : growth;
        break;
      }
      default: {  // a run of lookups of the same code page: the memo answers
        const int codePage = in.ConsumeIntegralInRange(1250, 1257);
        for (int k = 0; k < 3; ++k) {
          ORVIX_FUZZ_CHECK(registry.FindCodePage(codePage) == Scan(model, codePage),
                           context + ": repeated FindCodePage(" + std::to_string(codePage) + ")");
        }
        break;
      }
    }
    CheckCounters(registry, model, context);
  }
  return 0;
}
