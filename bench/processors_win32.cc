// Processor placement on Windows: the process affinity masks, which a
// started process inherits.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "bench/latency.h"

namespace orvix::bench {

ProcessorPair ChooseProcessors() {
  const char* pin = std::getenv("ORVIX_BENCH_PIN");
  if (pin != nullptr && std::strcmp(pin, "0") == 0) return {};
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return {};
  // The last two allowed processors, as on Linux.
  ProcessorPair pair;
  for (int cpu = static_cast<int>(sizeof(DWORD_PTR) * 8) - 1; cpu >= 0; --cpu) {
    if ((process & (static_cast<DWORD_PTR>(1) << cpu)) == 0) continue;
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
  SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(1) << processor);
}

}  // namespace orvix::bench
