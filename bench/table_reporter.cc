/*
 * Collects benchmark results as they are reported and hands them to a callback at the end.
 * ReportRuns files each usable run under its function name, in one map for plain runs and another
 * for medians. Finalize merges the two and calls print_. RunWithTables drives that sequence, and
 * the callback can use Figure to pick out single values.
 */
#include "bench/table_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvix::bench {

TableReporter::TableReporter(std::function<void(const Figures&)> print) : print_(std::move(print)) {
  const char* tablesOnly = std::getenv("ORVIX_BENCH_TABLES_ONLY");
  tablesOnly_ = tablesOnly != nullptr && std::strcmp(tablesOnly, "1") == 0;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  if (!tablesOnly_) ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool aggregate = run.run_type == Run::RT_Aggregate;
    if (aggregate && run.aggregate_name != "median") continue;
    std::map<std::string, double> values;
    for (const auto& [key, counter] : run.counters) values[key] = counter.value;
    // Scales the per-iteration time from the run's own unit to nanoseconds: 2.5 with kMicrosecond
    // is stored as 2500.
    values["real_ns"] = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                                     : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                     : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                                : 1e9);
    // Keyed by the name the benchmark was registered under, without the
    // "/iterations:N/real_time" suffixes.
    (aggregate ? median_ : single_)[run.run_name.function_name] = std::move(values);
  }
}

void TableReporter::Finalize() {
  ConsoleReporter::Finalize();
  Figures merged = single_;
  // A median replaces the whole counter map of its name, so counters of a single repetition never
  // mix with it.
  for (auto& [name, values] : median_) merged[name] = values;
  std::fflush(stdout);
  print_(merged);
  std::fflush(stdout);
}

std::optional<double> Figure(const TableReporter::Figures& figures, const std::string& name,
                             const std::string& counter) {
  const auto run = figures.find(name);
  if (run == figures.end()) return std::nullopt;
  const auto value = run->second.find(counter);
  if (value == run->second.end()) return std::nullopt;
  return value->second;
}

int RunWithTables(int argc, char** argv, std::function<void(const TableReporter::Figures&)> print) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken the flags it knows out of argv, so anything left over is unknown
  // and returns 1 before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter(std::move(print));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvix::bench
