// Latency samples of one benchmark: every iteration timed on its own, so
// that a run reports its median and 99th percentile, not only a mean; and
// the placement of the two processes of a round trip on processors.
#ifndef ORVIXPORT_BENCH_LATENCY_H_
#define ORVIXPORT_BENCH_LATENCY_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace orvix::bench {

class LatencySamples {
 public:
  explicit LatencySamples(size_t expected) { nanoseconds_.reserve(expected); }
  void Add(std::chrono::steady_clock::duration d) {
    nanoseconds_.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
  }
  // q in [0, 1]; 0 for no samples.
  double Quantile(double q) const;
  double Mean() const;
  // Sets median_us, p99_us and mean_us on the state.
  void Report(benchmark::State& state) const;

 private:
  std::vector<double> nanoseconds_;
};

// Two distinct processors this process may run on, for the caller and its
// peer (-1, -1 when there is only one, or when ORVIX_BENCH_PIN=0).
struct ProcessorPair {
  int caller = -1;
  int peer = -1;
};
ProcessorPair ChooseProcessors();
// Binds the calling process (its threads to come, and children forked
// later) to one processor; -1 does nothing.
void RunOn(int processor);

}  // namespace orvix::bench

#endif  // ORVIXPORT_BENCH_LATENCY_H_
