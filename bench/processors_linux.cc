// Processor placement on Linux: sched_getaffinity and sched_setaffinity.
#include <sched.h>

#include <cstdlib>
#include <cstring>

#include "bench/latency.h"

namespace orvix::bench {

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
