// A console reporter that also keeps one figure per benchmark name, so a
// program can print its comparison tables once every benchmark has run.
//
// With --benchmark_repetitions the median aggregate is kept (the figure of
// a single run otherwise); that makes ratios taken between benchmarks of the
// same run robust against a noisy neighbour on a shared machine, especially
// together with --benchmark_enable_random_interleaving.
#ifndef ORVIXPORT_BENCH_TABLE_REPORTER_H_
#define ORVIXPORT_BENCH_TABLE_REPORTER_H_

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvix::bench {

class TableReporter : public benchmark::ConsoleReporter {
 public:
  using Figures = std::map<std::string, std::map<std::string, double>>;
  // `print` runs in Finalize with every figure: name -> counter -> value
  // (the counters of the run plus "real_ns", the real time per iteration in
  // nanoseconds).
  // With ORVIX_BENCH_TABLES_ONLY=1 the runs are not printed one by one.
  explicit TableReporter(std::function<void(const Figures&)> print);

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::function<void(const Figures&)> print_;
  bool tablesOnly_ = false;
  Figures single_;
  Figures median_;
};

// Looks up one figure; nullopt when the benchmark did not run (a filter).
std::optional<double> Figure(const TableReporter::Figures& figures, const std::string& name,
                             const std::string& counter);

// Runs the registered benchmarks with the reporter and prints the tables:
// the body of every benchmark program's main.
int RunWithTables(int argc, char** argv, std::function<void(const TableReporter::Figures&)> print);

}  // namespace orvix::bench

#endif  // ORVIXPORT_BENCH_TABLE_REPORTER_H_
