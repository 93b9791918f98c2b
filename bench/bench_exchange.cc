// One full request of the library against a real host process, beside the
// physical limits measured in the same run:
//
//   exchange/request        OrvixPort_Cobertura against orvix-host on a
//                           temporary Linux device: renewal of the queue
//                           pair, the announcement (a window message to the
//                           host, answered once it has opened its ends), the
//                           request written, the host's read, reply and
//                           close, the reply read.
//   exchange/round_trip     the raw cross-process wake-up: a 64-byte request
//                           and an 8-byte reply over a SOCK_SEQPACKET
//                           socketpair between two processes.
//   exchange/two_round_trips  two of those: the floor of one request, which
//                           needs the announcement answered and the request
//                           answered.
//   exchange/naive_pair     what a queue pair costs when each queue is a
//                           shared-memory object of its own: shm_open,
//                           ftruncate, mmap and a first write, then munmap
//                           and shm_unlink, for both queues.
//
// Every iteration is timed on its own; the table gives medians and 99th
// percentiles and their ratios to the round trip. The two processes of the
// round trips and of the request run on two distinct processors (see
// ChooseProcessors; ORVIX_BENCH_PIN=0 leaves them to the scheduler).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/host_process.h"
#include "bench/latency.h"
#include "bench/table_reporter.h"
#include "orvixport/orvixport.h"

namespace orvix::bench {
namespace {

using Clock = std::chrono::steady_clock;

ProcessorPair g_processors;

constexpr int64_t kRequests = 5000;
constexpr int64_t kRoundTrips = 20000;
constexpr int64_t kPairs = 3000;

// ---- the request against orvix-host ----

HostProcess* Host() {
  static HostProcess* host = new HostProcess(ORVIX_HOST_PATH, g_processors.peer);
  return host;
}

void Request(benchmark::State& state) {
  HostProcess* host = Host();
  if (!host->ok()) {
    state.SkipWithError(host->error().c_str());
    return;
  }
  for (int k = 0; k < 200; ++k) OrvixPort_Cobertura();  // warm
  LatencySamples samples(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    const int status = OrvixPort_Cobertura();
    samples.Add(Clock::now() - start);
    if (status != 0) {
      state.SkipWithError(("OrvixPort_Cobertura returned " + std::to_string(status)).c_str());
      return;
    }
  }
  samples.Report(state);
}

// ---- raw round trips over a socketpair ----

// A child that answers every 64-byte packet with an 8-byte one until the
// caller closes its end.
pid_t StartEcho(int socket, int callerEnd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  close(callerEnd);  // so that the caller's close ends the loop
  RunOn(g_processors.peer);
  char request[64];
  char reply[8] = {'A', '\n'};
  while (recv(socket, request, sizeof(request), 0) == static_cast<ssize_t>(sizeof(request))) {
    if (send(socket, reply, sizeof(reply), 0) != static_cast<ssize_t>(sizeof(reply))) break;
  }
  _exit(0);
}

void RoundTrips(benchmark::State& state, int perIteration) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t echo = StartEcho(sockets[1], sockets[0]);
  close(sockets[1]);
  char request[64] = "a|0\n";
  char reply[8];
  auto once = [&] {
    return send(sockets[0], request, sizeof(request), 0) == static_cast<ssize_t>(sizeof(request)) &&
           recv(sockets[0], reply, sizeof(reply), 0) == static_cast<ssize_t>(sizeof(reply));
  };
  for (int k = 0; k < 200; ++k) once();  // warm
  LatencySamples samples(static_cast<size_t>(state.max_iterations));
  bool failed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int k = 0; k < perIteration; ++k) failed |= !once();
    samples.Add(Clock::now() - start);
  }
  close(sockets[0]);
  waitpid(echo, nullptr, 0);
  if (failed) state.SkipWithError("a round trip failed");
  samples.Report(state);
}

// ---- the naive queue pair: one shared-memory object per queue ----

// The size of one queue of 20 messages of 1024 bytes with its header.
constexpr size_t kQueueBytes = 20 * (1024 + 8) + 64;

bool MakeAndDropPair(int serial) {
  char names[2][64];
  void* maps[2] = {};
  bool ok = true;
  for (int q = 0; q < 2; ++q) {
    std::snprintf(names[q], sizeof(names[q]), "/orvix-bench-%d-%d-%s", static_cast<int>(getpid()), serial,
                  q == 0 ? "tx" : "rx");
    const int fd = shm_open(names[q], O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return false;
    ok &= ftruncate(fd, static_cast<off_t>(kQueueBytes)) == 0;
    maps[q] = mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (maps[q] == MAP_FAILED) {
      maps[q] = nullptr;
      ok = false;
    } else {
      static_cast<volatile char*>(maps[q])[0] = 1;
    }
  }
  for (int q = 0; q < 2; ++q) {
    if (maps[q] != nullptr) munmap(maps[q], kQueueBytes);
    shm_unlink(names[q]);
  }
  return ok;
}

void NaivePair(benchmark::State& state) {
  int serial = 0;
  for (int k = 0; k < 50; ++k) MakeAndDropPair(serial++);  // warm
  LatencySamples samples(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = MakeAndDropPair(serial++);
    samples.Add(Clock::now() - start);
    if (!ok) {
      state.SkipWithError("shm_open failed");
      return;
    }
  }
  samples.Report(state);
}

// ---- the table ----

void PrintTable(const TableReporter::Figures& figures) {
  auto get = [&](const char* name, const char* counter) {
    const auto value = Figure(figures, name, counter);
    return value ? *value : 0.0;
  };
  const double rtMedian = get("exchange/round_trip", "median_us");
  const double rtP99 = get("exchange/round_trip", "p99_us");
  if (rtMedian <= 0) return;
  std::printf("\nOne request against orvix-host, in raw round trips of the same run (processors %d and %d)\n",
              g_processors.caller, g_processors.peer);
  std::printf("%-26s | %8s %8s | %10s %10s | %s\n", "", "median", "p99", "median us", "p99 us", "goal");
  struct Row {
    const char* name;
    const char* label;
    const char* goal;
    double medianGoal;
    double p99Goal;
  };
  const Row rows[] = {
      {"exchange/request", "request (library + host)", "median <= 2.5x, p99 <= 5x", 2.5, 5.0},
      {"exchange/two_round_trips", "two round trips (floor)", "", 0, 0},
      {"exchange/round_trip", "one round trip", "", 0, 0},
      {"exchange/naive_pair", "naive queue pair life", "", 0, 0},
  };
  for (const Row& row : rows) {
    const double median = get(row.name, "median_us");
    const double p99 = get(row.name, "p99_us");
    if (median <= 0) continue;
    std::string verdict = row.goal;
    if (row.medianGoal > 0) {
      const bool met = median / rtMedian <= row.medianGoal && p99 / rtP99 <= row.p99Goal;
      verdict += met ? ": met" : ": MISSED";
    }
    std::printf("%-26s | %7.2fx %7.2fx | %10.1f %10.1f | %s\n", row.label, median / rtMedian, p99 / rtP99, median,
                p99, verdict.c_str());
  }
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
  using namespace orvix::bench;
  signal(SIGPIPE, SIG_IGN);
  g_processors = ChooseProcessors();
  RunOn(g_processors.caller);
  benchmark::RegisterBenchmark("exchange/request", Request)->Iterations(kRequests)->UseRealTime();
  benchmark::RegisterBenchmark("exchange/round_trip", [](benchmark::State& s) { RoundTrips(s, 1); })
      ->Iterations(kRoundTrips)
      ->UseRealTime();
  benchmark::RegisterBenchmark("exchange/two_round_trips", [](benchmark::State& s) { RoundTrips(s, 2); })
      ->Iterations(kRoundTrips / 2)
      ->UseRealTime();
  benchmark::RegisterBenchmark("exchange/naive_pair", NaivePair)->Iterations(kPairs)->UseRealTime();
  const int result = RunWithTables(argc, argv, PrintTable);
  delete Host();
  return result;
}
