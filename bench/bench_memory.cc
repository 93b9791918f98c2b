// A caller's memory over 100,000 requests against orvix-host on a
// temporary Linux device: resident memory (VmRSS), the C heap in use and
// open descriptors after the connection and warm-up, then along the run.
// Flat is the goal: every block of a request is released before its call
// returns, and the queue pairs live in the device's one shared arena.
//
// The requests rotate through five commands with texts: the coverage
// query, a message box, a go-to, a new waypoint (all UTF-16) and the street
// at the position (a text reply widened into the caller's buffer).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/host_process.h"
#include "bench/latency.h"
#include "bench/table_reporter.h"
#include "orvixport/orvixport.h"

namespace orvix::bench {
namespace {

constexpr long kRequests = 100000;
constexpr long kMarks[] = {0, 1000, 10000, 50000, 100000};

struct Snapshot {
  long requests;
  long residentKiB;
  double heapKiB;
  int descriptors;
};
std::vector<Snapshot> g_snapshots;

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // opendir's own
}

Snapshot Take(long requests) {
  const struct mallinfo2 heap = mallinfo2();
  return {requests, ResidentKiB(), static_cast<double>(heap.uordblks) / 1024.0, OpenDescriptors()};
}

int OneRequest(long k) {
  static char16_t street[1024];
  switch (k % 5) {
    case 0:
      return OrvixPort_Cobertura();
    case 1:
      return OrvixPort_MessageBox(u"Ruta calculada: gire a la izquierda", u"Atención", 0, static_cast<int>(k % 7));
    case 2:
      return OrvixPort_Goto(41.3874374 + static_cast<double>(k % 100) * 1e-5, 2.1686496, u"Plaça de Catalunya");
    case 3:
      return OrvixPort_New_Waypoint(u"Casa", u"Carrer de Mallorca 401", 41.4036299, 2.1743558, 12.5, u"home");
    default:
      return OrvixPort_PositionStreet(street);
  }
}

void Memory(benchmark::State& state) {
  const ProcessorPair processors = ChooseProcessors();
  RunOn(processors.caller);
  HostProcess host(ORVIX_HOST_PATH, processors.peer);
  if (!host.ok()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  for (long k = 0; k < 200; ++k) OneRequest(k);  // warm
  long failures = 0;
  for (auto _ : state) {
    g_snapshots.clear();
    size_t mark = 0;
    for (long k = 0; k <= kRequests; ++k) {
      if (mark < std::size(kMarks) && k == kMarks[mark]) {
        g_snapshots.push_back(Take(k));
        ++mark;
      }
      if (k < kRequests && OneRequest(k) != 0) ++failures;
    }
  }
  const Snapshot& first = g_snapshots.front();
  const Snapshot& last = g_snapshots.back();
  state.counters["rss_start_kib"] = static_cast<double>(first.residentKiB);
  state.counters["rss_end_kib"] = static_cast<double>(last.residentKiB);
  state.counters["rss_growth_kib"] = static_cast<double>(last.residentKiB - first.residentKiB);
  state.counters["heap_growth_kib"] = last.heapKiB - first.heapKiB;
  state.counters["fd_growth"] = last.descriptors - first.descriptors;
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["peak_rss_kib"] = static_cast<double>(PeakResidentKiB());
}

void PrintTable(const TableReporter::Figures&) {
  if (g_snapshots.empty()) return;
  std::printf("\nThe caller's memory over %ld requests against orvix-host\n", kRequests);
  std::printf("%10s | %12s %12s %12s\n", "requests", "VmRSS KiB", "heap KiB", "descriptors");
  for (const Snapshot& s : g_snapshots)
    std::printf("%10ld | %12ld %12.1f %12d\n", s.requests, s.residentKiB, s.heapKiB, s.descriptors);
  const Snapshot& first = g_snapshots.front();
  const Snapshot& last = g_snapshots.back();
  std::printf("growth from 0 to %ld requests: %+ld KiB resident, %+.1f KiB heap, %+d descriptors: %s\n", kRequests,
              last.residentKiB - first.residentKiB, last.heapKiB - first.heapKiB, last.descriptors - first.descriptors,
              last.heapKiB - first.heapKiB < 1.0 && last.descriptors == first.descriptors ? "flat" : "GROWING");
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("memory/100k_requests", orvix::bench::Memory)->Iterations(1)->UseRealTime()->Unit(
      benchmark::kMillisecond);
  return orvix::bench::RunWithTables(argc, argv, orvix::bench::PrintTable);
}
