#include "bench/latency.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace orvix::bench {

double LatencySamples::Quantile(double q) const {
  if (nanoseconds_.empty()) return 0;
  std::vector<double> sorted = nanoseconds_;
  std::sort(sorted.begin(), sorted.end());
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

ProcessorPair ChooseProcessors() {
  const char* pin = std::getenv("ORVIX_BENCH_PIN");
  if (pin != nullptr && std::strcmp(pin, "0") == 0) return {};
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return {};
  // The last two allowed processors: the first ones are where a shared
  // machine's other work tends to run.
  ProcessorPair pair;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (pair.peer < 0) {
      pair.peer = cpu;
    } else {
      pair.caller = cpu;
      return pair;
    }
  }
  return {};
}

void RunOn(int processor) {
  if (processor < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace orvix::bench
