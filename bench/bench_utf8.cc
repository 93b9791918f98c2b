// The UTF-8 coder against the alternatives, on the same input in the same
// run: ICU (u_strToUTF8 / u_strFromUTF8), the C library's iconv, and memcpy
// of the input bytes as the physical limit.
//
// Cells: both directions x five corpora (ASCII, Spanish/French, Arabic,
// Chinese, emoji) x three input sizes (64 B, 1 KiB, 1 MiB). The size is the
// input of the direction measured: UTF-16 bytes for UTF-16 -> UTF-8, UTF-8
// bytes for UTF-8 -> UTF-16. Throughput is GB/s of input.
//
// Before measuring, every cell checks that the coder and ICU produce the
// same output, so all contenders do the same work. After the run the program
// prints the ratio table and the goals each cell meets.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/corpora.h"
#include "bench/table_reporter.h"
#include "text/utf8_coder.h"

namespace orvix::bench {
namespace {

// The label becomes part of the benchmark name, while bytes is the size asked of the corpus
// builder; a cut at a character boundary can leave the input slightly shorter.
struct Size {
  const char* label;
  size_t bytes;
};
constexpr Size kSizes[] = {{"64B", 64}, {"1KiB", 1024}, {"1MiB", 1024 * 1024}};
// GoalFor and PrintTables test the direction by comparing pointers with kEncode, so pass these
// constants themselves, not another string with the same text.
constexpr const char* kEncode = "utf16_to_utf8";
constexpr const char* kDecode = "utf8_to_utf16";
constexpr const char* kImpls[] = {"orvix", "icu", "iconv", "memcpy"};

// Ends the whole program with status 2, so a failed conversion or a mismatch stops the run before
// the tables are printed.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_utf8: %s\n", what.c_str());
  std::exit(2);
}

// ---- UTF-16 -> UTF-8 ----

struct EncodeCell {
  std::u16string input;
  std::vector<char> output;
  // Counts bytes, not units: 512 UTF-16 units give 1024, which keeps the throughput comparable
  // with the other direction.
  size_t InputBytes() const { return input.size() * sizeof(char16_t); }
};

size_t EncodeOrvix(EncodeCell& c) {
  return static_cast<size_t>(text::EncodeUtf8(c.input.data(), static_cast<int>(c.input.size()), c.output.data(),
                                              static_cast<int>(c.output.size())));
}

size_t EncodeIcu(EncodeCell& c) {
  // ICU functions return at once when handed a failure code, so the status has to start afresh on
  // each call.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(c.output.data(), static_cast<int32_t>(c.output.size()), &length, c.input.data(),
              static_cast<int32_t>(c.input.size()), &status);
  if (U_FAILURE(status)) Fail("u_strToUTF8 failed");
  return static_cast<size_t>(length);
}

size_t IconvRun(iconv_t cd, const void* input, size_t inBytes, void* output, size_t outBytes) {
  // Null buffers put the descriptor back in its initial state, so a run does not depend on the one
  // before it.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv advances the pointers and lowers the counts it is given, so each run works on fresh
  // local copies. The cast is needed because its input parameter is not const.
  char* in = const_cast<char*>(static_cast<const char*>(input));
  char* out = static_cast<char*>(output);
  size_t inLeft = inBytes;
  size_t outLeft = outBytes;
  // The error value covers malformed or incomplete input and an output buffer that is too small; a
  // plain count of irreversible conversions passes.
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) Fail("iconv failed");
  return outBytes - outLeft;
}

// ---- UTF-8 -> UTF-16 ----

struct DecodeCell {
  std::string input;
  std::vector<char16_t> output;
  size_t InputBytes() const { return input.size(); }
};

// The capacity passed and the length returned count UTF-16 units, not bytes.
size_t DecodeOrvix(DecodeCell& c) {
  return static_cast<size_t>(text::DecodeUtf8(c.input.data(), static_cast<int>(c.input.size()), c.output.data(),
                                              static_cast<int>(c.output.size())));
}

size_t DecodeIcu(DecodeCell& c) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(c.output.data(), static_cast<int32_t>(c.output.size()), &length, c.input.data(),
                static_cast<int32_t>(c.input.size()), &status);
  if (U_FAILURE(status)) Fail("u_strFromUTF8 failed");
  return static_cast<size_t>(length);
}

template <typename Cell>
void SetThroughput(benchmark::State& state, const Cell& cell) {
  // The library divides this total by the measured time to give bytes_per_second, the figure
  // PrintTables looks up.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cell.InputBytes()));
  state.counters["input_bytes"] = static_cast<double>(cell.InputBytes());
}

template <typename Cell, typename Convert>
void Measure(benchmark::State& state, Cell& cell, Convert convert) {
  for (auto _ : state) {
    // Together with ClobberMemory below, this makes the compiler treat the buffers as read and
    // changed from outside, so it can neither drop the output writes nor reuse an earlier result.
    benchmark::DoNotOptimize(cell.input.data());
    size_t produced = convert(cell);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  SetThroughput(state, cell);
}

void MeasureIconv(benchmark::State& state, const char* to, const char* from, const void* input, size_t inBytes,
                  void* output, size_t outBytes) {
  // Opened once, outside the timed loop, because loading a converter could outweigh a 64-byte
  // conversion. The target encoding comes first, then the source.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail("iconv_open failed");
  for (auto _ : state) {
    size_t produced = IconvRun(cd, input, inBytes, output, outBytes);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
}

// Copies the input bytes unconverted, whichever the direction, so the output buffer must hold at
// least inBytes; both cell types allocate more than that.
void MeasureMemcpy(benchmark::State& state, const void* input, size_t inBytes, void* output) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(input);
    std::memcpy(output, input, inBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inBytes));
}

// Gives names such as utf16_to_utf8/ascii/64B, to which the contender is appended. PrintTables
// builds the same names to find the results, so both sides must keep using this function.
std::string CellName(const char* direction, std::string_view corpus, const char* size) {
  return std::string(direction) + "/" + std::string(corpus) + "/" + size;
}

void RegisterEncode(std::string_view corpus, const Size& size) {
  auto* cell = new EncodeCell{Utf16Corpus(corpus, size.bytes), {}};  // lives for the program
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so this always fits: 32 units get 144 bytes.
  cell->output.assign(cell->input.size() * 4 + 16, 0);
  const std::string name = CellName(kEncode, corpus, size.label);
  // Same work: the coder's UTF-8 equals ICU's.
  const size_t ours = EncodeOrvix(*cell);
  // The coder's result is copied out first because the ICU call below overwrites the same buffer.
  const std::string mine(cell->output.data(), ours);
  const size_t icu = EncodeIcu(*cell);
  if (mine != std::string(cell->output.data(), icu)) Fail(name + ": the coder and ICU disagree");
  benchmark::RegisterBenchmark((name + "/orvix").c_str(), [cell](benchmark::State& s) { Measure(s, *cell, EncodeOrvix); });
  benchmark::RegisterBenchmark((name + "/icu").c_str(), [cell](benchmark::State& s) { Measure(s, *cell, EncodeIcu); });
  benchmark::RegisterBenchmark((name + "/iconv").c_str(), [cell](benchmark::State& s) {
    MeasureIconv(s, "UTF-8", "UTF-16LE", cell->input.data(), cell->InputBytes(), cell->output.data(),
                 cell->output.size());
  });
  benchmark::RegisterBenchmark((name + "/memcpy").c_str(), [cell](benchmark::State& s) {
    MeasureMemcpy(s, cell->input.data(), cell->InputBytes(), cell->output.data());
  });
}

void RegisterDecode(std::string_view corpus, const Size& size) {
  auto* cell = new DecodeCell{Utf8Corpus(corpus, size.bytes), {}};  // lives for the program
  // UTF-8 never decodes to more units than it has bytes: one ASCII byte gives one unit and four
  // emoji bytes give two. An input of 64 bytes gets 80 units.
  cell->output.assign(cell->input.size() + 16, 0);
  const std::string name = CellName(kDecode, corpus, size.label);
  const size_t ours = DecodeOrvix(*cell);
  const std::u16string mine(cell->output.data(), ours);
  const size_t icu = DecodeIcu(*cell);
  if (mine != std::u16string(cell->output.data(), icu)) Fail(name + ": the coder and ICU disagree");
  benchmark::RegisterBenchmark((name + "/orvix").c_str(), [cell](benchmark::State& s) { Measure(s, *cell, DecodeOrvix); });
  benchmark::RegisterBenchmark((name + "/icu").c_str(), [cell](benchmark::State& s) { Measure(s, *cell, DecodeIcu); });
  benchmark::RegisterBenchmark((name + "/iconv").c_str(), [cell](benchmark::State& s) {
    // The explicit byte order keeps iconv from writing a byte order mark, which the other
    // contenders do not produce. The capacity below is in bytes, hence the multiplication by the
    // unit size.
    MeasureIconv(s, "UTF-16LE", "UTF-8", cell->input.data(), cell->InputBytes(), cell->output.data(),
                 cell->output.size() * sizeof(char16_t));
  });
  benchmark::RegisterBenchmark((name + "/memcpy").c_str(), [cell](benchmark::State& s) {
    MeasureMemcpy(s, cell->input.data(), cell->InputBytes(), cell->output.data());
  });
}

// ---- the tables ----

struct Goal {
  double icu;
  double iconv;
};

Goal GoalFor(const char* direction, std::string_view corpus, const Size& size) {
  // By default the coder must at least equal ICU and be three times as fast as iconv; the next
  // line raises the ICU goal for 1 MiB of ASCII alone.
  Goal goal{1.0, 3.0};
  if (corpus == "ascii" && size.bytes == 1024 * 1024) goal.icu = direction == kEncode ? 6.0 : 10.0;
  return goal;
}

void PrintTables(const TableReporter::Figures& figures) {
  auto gbps = [&](const std::string& name) -> double {
    // A benchmark without a figure, for example one left out by a filter, yields 0, which the code
    // below reads as not measured.
    const auto value = Figure(figures, name, "bytes_per_second");
    return value ? *value / 1e9 : 0.0;
  };
  int missed = 0;
  int cells = 0;
  for (const char* direction : {kEncode, kDecode}) {
    std::printf("\n%s: ratios of the coder to each alternative (goal: >= x ICU, >= x iconv)\n",
                direction == kEncode ? "UTF-16 -> UTF-8" : "UTF-8 -> UTF-16");
    std::printf("%-16s %-5s | %7s %7s %7s | %9s %9s | %6s %6s %6s %6s | %s\n", "corpus", "size", "/ICU", "/iconv",
                "/memcpy", "goal ICU", "goal icv", "orvix", "ICU", "iconv", "memcpy", "");
    std::printf("%-16s %-5s | %7s %7s %7s | %9s %9s | %27s |\n", "", "", "", "", "", "", "", "GB/s of input");
    for (const CorpusKind& kind : CorpusKinds()) {
      for (const Size& size : kSizes) {
        const std::string cell = CellName(direction, kind.name, size.label);
        const double orvix = gbps(cell + "/orvix");
        // A cell without a figure for the coder gets no row and enters neither total.
        if (orvix == 0.0) continue;
        const double icu = gbps(cell + "/icu");
        const double iconv = gbps(cell + "/iconv");
        const double copy = gbps(cell + "/memcpy");
        const Goal goal = GoalFor(direction, kind.name, size);
        const double toIcu = icu > 0 ? orvix / icu : 0;
        const double toIconv = iconv > 0 ? orvix / iconv : 0;
        // An alternative that was not measured cannot cause a miss. With the default goals, 6 GB/s
        // against 2 for ICU and 1.5 for iconv gives ratios 3 and 4, which is met; iconv at 2.5
        // gives 2.4, which is missed.
        const bool met = (icu == 0 || toIcu >= goal.icu) && (iconv == 0 || toIconv >= goal.iconv);
        ++cells;
        if (!met) ++missed;
        std::printf("%-16s %-5s | %7.2f %7.2f %7.2f | %8.1fx %8.1fx | %6.2f %6.2f %6.2f %6.2f | %s\n",
                    std::string(kind.label).c_str(), size.label, toIcu, toIconv, copy > 0 ? orvix / copy : 0,
                    goal.icu, goal.iconv, orvix, icu, iconv, copy, met ? "met" : "MISSED");
      }
    }
  }
  std::printf("\ncells: %d, goals missed: %d\n", cells, missed);
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
  using namespace orvix::bench;
  // Registering a cell also builds its input and runs the comparison with ICU, so all 30 cells are
  // checked before RunWithTables sees the arguments, even those a filter would leave out.
  for (const CorpusKind& kind : CorpusKinds())
    for (const Size& size : kSizes) RegisterEncode(kind.name, size);
  for (const CorpusKind& kind : CorpusKinds())
    for (const Size& size : kSizes) RegisterDecode(kind.name, size);
  return RunWithTables(argc, argv, PrintTables);
}
