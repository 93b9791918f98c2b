// The exchange on Windows (under Wine on the build machines): one full
// request of the library against orvix-host.exe beside the raw window
// message between the same two processes, measured in the same run:
//
//   exchange/request        OrvixPort_Cobertura against orvix-host.exe:
//                           renewal of the queue pair, the announcement
//                           (SendMessageW to the host's window, answered
//                           once it has opened its ends), the request
//                           written, the host's read and reply, the reply
//                           read.
//   exchange/send_message   the raw SendMessageW round trip (WM_NULL) from
//                           this process to the same host window.
//   exchange/queue_round_trip  a 64-byte message and its 8-byte answer over
//                           the desktop emulation of the handheld's queues,
//                           between this process and a peer (this program
//                           started again with --queue-echo).
//   exchange/queue_pair_life  the caller's part of renewing a pair: both
//                           queues created and closed again (one process;
//                           a request adds the host opening and closing its
//                           ends of the same pair).
//
// Every iteration is timed on its own; the table gives medians and 99th
// percentiles and their ratios to the SendMessageW round trip. The caller
// and its peers run on two distinct processors (ORVIX_BENCH_PIN=0 leaves
// them to the scheduler).
#include <windows.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/latency.h"
#include "bench/queue_echo.h"
#include "bench/table_reporter.h"
#include "orvixport/orvixport.h"

namespace orvix::bench {
namespace {

using Clock = std::chrono::steady_clock;

ProcessorPair g_processors;

constexpr int64_t kRequests = 3000;
constexpr int64_t kRoundTrips = 10000;
constexpr int64_t kPairs = 3000;
constexpr char16_t kEchoQueue[] = u"OrvixBenchEcho";

std::wstring SelfPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Starts `line` (program and arguments, quoted as needed) with no console
// output, on the peer's processor; its process handle or nullptr.
HANDLE StartPeer(const std::wstring& program, std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                     &startup, &process) == 0) {
    return nullptr;
  }
  if (g_processors.peer >= 0) {
    SetProcessAffinityMask(process.hProcess, static_cast<DWORD_PTR>(1) << g_processors.peer);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return process.hProcess;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// ---- the host ----

class Host {
 public:
  Host() {
    const std::wstring program = HostProgram();
    // Path_EXE first, which OrvixPort_Init reads even when the window exists.
    HANDLE init = StartPeer(program, Quoted(program) + L" --init-device");
    DWORD code = 1;
    if (init != nullptr) {
      WaitForSingleObject(init, 30000);
      GetExitCodeProcess(init, &code);
      CloseHandle(init);
    }
    if (code != 0) {
      error_ = "orvix-host.exe --init-device failed";
      return;
    }
    process_ = StartPeer(program, Quoted(program));
    if (process_ == nullptr) {
      error_ = "cannot start orvix-host.exe";
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while ((window_ = FindWindowW(L"ORVOPOCKETMAINW", nullptr)) == nullptr) {
      if (Clock::now() > deadline || WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
        error_ = "the host's window did not appear";
        return;
      }
    }
    const int status = OrvixPort_Init();
    if (status != 0) {
      error_ = "OrvixPort_Init returned " + std::to_string(status);
      return;
    }
    ok_ = true;
  }
  ~Host() {
    if (process_ == nullptr) return;
    if (ok_) OrvixPort_CloseOrvix();
    if (WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  HWND window() const { return window_; }

 private:
  // The build tree's host (an ASCII path).
  static std::wstring HostProgram() {
    const std::string configured = ORVIX_HOST_PATH;
    return std::wstring(configured.begin(), configured.end());
  }

  HANDLE process_ = nullptr;
  HWND window_ = nullptr;
  bool ok_ = false;
  std::string error_;
};

Host* TheHost() {
  static Host* host = new Host();
  return host;
}

void Request(benchmark::State& state) {
  Host* host = TheHost();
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

void SendMessageRoundTrip(benchmark::State& state) {
  Host* host = TheHost();
  if (!host->ok()) {
    state.SkipWithError(host->error().c_str());
    return;
  }
  for (int k = 0; k < 200; ++k) SendMessageW(host->window(), WM_NULL, 0, 0);  // warm
  LatencySamples samples(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    SendMessageW(host->window(), WM_NULL, 0, 0);
    samples.Add(Clock::now() - start);
  }
  if (!IsWindow(host->window())) state.SkipWithError("the host's window went away");
  samples.Report(state);
}

void QueueRoundTrip(benchmark::State& state) {
  QueueCaller caller;
  std::string error;
  if (!caller.Open(kEchoQueue, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::wstring self = SelfPath();
  HANDLE echo = StartPeer(self, Quoted(self) + L" --queue-echo");
  if (echo == nullptr) {
    state.SkipWithError("cannot start the queue peer");
    return;
  }
  // The first answer comes once the peer has opened its ends.
  bool ok = caller.RoundTrip(15000);
  for (int k = 0; ok && k < 200; ++k) ok = caller.RoundTrip(5000);  // warm
  LatencySamples samples(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    ok = ok && caller.RoundTrip(5000);
    samples.Add(Clock::now() - start);
  }
  caller.Close();
  if (WaitForSingleObject(echo, 5000) != WAIT_OBJECT_0) TerminateProcess(echo, 1);
  CloseHandle(echo);
  if (!ok) {
    state.SkipWithError("a queue round trip failed");
    return;
  }
  samples.Report(state);
}

void QueuePairLife(benchmark::State& state) {
  int serial = 0;
  auto once = [&] {
    QueueCaller pair;
    const std::u16string name = u"OrvixBenchPair" + std::u16string(1, static_cast<char16_t>(u'a' + serial++ % 26));
    return pair.Open(name, nullptr);
  };
  for (int k = 0; k < 50; ++k) once();  // warm
  LatencySamples samples(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = once();
    samples.Add(Clock::now() - start);
    if (!ok) {
      state.SkipWithError("cannot create a queue pair");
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
  const double baseMedian = get("exchange/send_message", "median_us");
  const double baseP99 = get("exchange/send_message", "p99_us");
  if (baseMedian <= 0) return;
  std::printf("\nOn Windows: one request against orvix-host.exe, in SendMessageW round trips of the same run "
              "(processors %d and %d)\n",
              g_processors.caller, g_processors.peer);
  std::printf("%-28s | %8s %8s | %10s %10s | %s\n", "", "median", "p99", "median us", "p99 us", "goal");
  struct Row {
    const char* name;
    const char* label;
    const char* goal;
    double medianGoal;
  };
  const Row rows[] = {
      {"exchange/request", "request (library + host)", "median <= 3x", 3.0},
      {"exchange/queue_round_trip", "desktop queue round trip", "median <= 1.5x", 1.5},
      {"exchange/queue_pair_life", "queue pair created, closed", "", 0},
      {"exchange/send_message", "SendMessageW round trip", "", 0},
  };
  for (const Row& row : rows) {
    const double median = get(row.name, "median_us");
    const double p99 = get(row.name, "p99_us");
    if (median <= 0) continue;
    std::string verdict = row.goal;
    if (row.medianGoal > 0) verdict += median / baseMedian <= row.medianGoal ? ": met" : ": MISSED";
    std::printf("%-28s | %7.2fx %7.2fx | %10.1f %10.1f | %s\n", row.label, median / baseMedian, p99 / baseP99, median,
                p99, verdict.c_str());
  }
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
  using namespace orvix::bench;
  if (argc == 2 && std::strcmp(argv[1], "--queue-echo") == 0) return ServeQueueEcho(kEchoQueue);
  g_processors = ChooseProcessors();
  RunOn(g_processors.caller);
  benchmark::RegisterBenchmark("exchange/request", Request)->Iterations(kRequests)->UseRealTime();
  benchmark::RegisterBenchmark("exchange/send_message", SendMessageRoundTrip)->Iterations(kRoundTrips)->UseRealTime();
  benchmark::RegisterBenchmark("exchange/queue_round_trip", QueueRoundTrip)->Iterations(kRoundTrips)->UseRealTime();
  benchmark::RegisterBenchmark("exchange/queue_pair_life", QueuePairLife)->Iterations(kPairs)->UseRealTime();
  const int result = RunWithTables(argc, argv, PrintTable);
  delete TheHost();
  return result;
}
