/*
 * Turns the stored nanosecond samples into median, 99th percentile and mean counters in
 * microseconds, sorting a copy for each quantile so the samples keep their order.
 */
#include "bench/latency.h"

#include <algorithm>
#include <numeric>

namespace orvix::bench {

double LatencySamples::Quantile(double q) const {
  if (nanoseconds_.empty()) return 0;
  std::vector<double> sorted = nanoseconds_;
  std::sort(sorted.begin(), sorted.end());
  // Interpolates between neighbours: for 10, 20, 30 and 40 with q = 0.5 the position is 1.5,
  // giving 25.
  const double position = q * static_cast<double>(sorted.size() - 1);
  const size_t below = static_cast<size_t>(position);
  const size_t above = below + 1 < sorted.size() ? below + 1 : below;
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

double LatencySamples::Mean() const {
  if (nanoseconds_.empty()) return 0;
  return std::accumulate(nanoseconds_.begin(), nanoseconds_.end(), 0.0) / static_cast<double>(nanoseconds_.size());
}

void LatencySamples::Report(benchmark::State& state) const {
  state.counters["median_us"] = Quantile(0.5) / 1e3;
  state.counters["p99_us"] = Quantile(0.99) / 1e3;
  state.counters["mean_us"] = Mean() / 1e3;
}

}  // namespace orvix::bench
