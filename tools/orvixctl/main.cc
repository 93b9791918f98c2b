// orvixctl: every export of liborvixport from the shell. The calls of one
// invocation run in this process, in order, so the connection that
// OrvixPort_Init sets up serves the calls after it. See docs/orvixctl.md
// and orvixctl(1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/common/cli_conventions.h"
#include "tools/common/device_folders.h"
#include "tools/common/process_run.h"
#include "tools/common/process_self.h"
#include "tools/orvixctl/bound_exports.h"
#include "tools/orvixctl/device_commands.h"
#include "tools/orvixctl/device_inspect.h"
#include "tools/orvixctl/line_runner.h"
#include "tools/orvixctl/prompt.h"
#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/call_table.h"
#include "tools/orvixctl/log_command.h"
#include "tools/orvixctl/session.h"

namespace {

using namespace orvix::tools;

std::string CallList() {
  std::string out = "Calls (CALL [-A] ARGS...; several may follow one another; orvixctl CALL --help for one):\n";
  for (const CallInfo& info : CallTable()) {
    std::string usage = "  " + std::string(info.name);
    for (const ArgInfo& arg : info.args) usage += " " + std::string(arg.name);
    usage += usage.size() < 44 ? std::string(44 - usage.size(), ' ') : "\n" + std::string(44, ' ');
    out += usage + std::string(info.wideExport);
    if (!info.narrowExport.empty()) out += " / -A " + std::string(info.narrowExport);
    out += "\n";
  }
  out +=
      "  device init [DIR]                         create a device whose Path_EXE starts orvix-host\n"
      "  device status [DIR]                       the device, its Path_EXE, whether a host window is live, its process\n"
      "  device stop [DIR]                         ask the host to leave (OrvixPort_CloseOrvix), then end it\n"
      "  log [-f] [LOG]                            the host's log in words (LOG: default $ORVIX_HOST_LOG)\n"
      "  log --requests [LOG]                      one request per line, the form of a golden file\n"
      "  log --expect GOLDEN [LOG]                 compare that with GOLDEN; a unified diff, exit 1, on a difference\n"
      "\n"
      "In a batch and at the prompt (no calls, on a terminal) a line may also be: help [CALL], sleep MS,\n"
      "wait-closed [MS] (until the host window has gone), quit.\n"
      "Before the first call that needs the connection, OrvixPort_Init is called unless an init, or an isopen\n"
      "or getstring returning 0, came first (--no-init turns this off). Exit code: 0 when every call returned\n"
      "status 0, 1 when one did not, 2 for a usage error, 3 when the device cannot be set up.\n";
  return out;
}

// The orvix-host beside this executable (the build tree and an installed
// prefix both keep the two together).
std::string HostProgramBesideSelf() {
  return FolderOf(SelfExecutablePath()) + "orvix-host" + kExecutableSuffix;
}

// `device init [DIR]`: orvix-host sets the device up, installing itself as
// the program that Path_EXE names, and reports what it made.
int DeviceInit(const std::vector<std::string>& words, const std::string& hostProgram) {
  if (words.size() < 2 || words[1] != "init" || words.size() > 3) {
    std::fprintf(stderr, "orvixctl: usage: orvixctl device init|status|stop [DIR]\n");
    return kExitUsage;
  }
  // An empty DIR is most often an unset variable: it must not stand for the
  // default device, whose Path_EXE would be replaced.
  if (words.size() == 3 && words[2].empty()) {
    std::fprintf(stderr, "orvixctl: device init: DIR is empty (leave it out for the default device)\n");
    return kExitUsage;
  }
  std::string program = hostProgram;
  if (program.empty()) {
    const char* fromEnvironment = std::getenv("ORVIX_HOST_PROGRAM");
    program = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : HostProgramBesideSelf();
  }
  std::vector<std::string> argv = {program, "--init-device"};
  if (words.size() == 3) argv.push_back(words[2]);
  std::string error;
  const int code = RunToEnd(argv, &error);
  if (code < 0) {
    std::fprintf(stderr, "orvixctl: cannot run %s: %s\n", program.c_str(), error.c_str());
    return kExitSetup;
  }
  return code == 0 ? kExitSuccess : kExitSetup;
}

}  // namespace

namespace {

// ---- the waits of a connection ----
// OrvixPort_Init that starts the host takes at least 5.1 s. After a short
// while in it orvixctl says on a terminal what it waits for, and Ctrl-C
// then says that the host it started keeps running.
std::atomic<bool> g_connecting{false};
std::atomic<bool> g_hostMayRun{false};  // a connection took long enough to have started the host

#ifndef _WIN32
extern "C" void OnInterrupt(int signalNumber) {
  if (g_connecting.load() || g_hostMayRun.load()) {
    static const char kMessage[] =
        "\norvixctl: interrupted; a host that OrvixPort_Init started keeps running (orvixctl device stop ends it)\n";
    const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}
#endif

// Wraps the calls that may start the host with the feedback line and the
// interrupt message.
void WatchTheWaits(ExportTable& exports) {
#ifndef _WIN32
  signal(SIGINT, OnInterrupt);
#endif
  const bool terminal = isatty(STDERR_FILENO) != 0;
  auto watched = [terminal](auto call) {
    return [terminal, call](auto... args) {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      g_connecting = true;
      std::thread notice;
      // Only when no host runs yet: with one, the call only shakes hands.
      if (terminal && (!kDevicesAreFolders || InspectDevice().hostProcesses.empty())) {
        notice = std::thread([&] {
          std::unique_lock<std::mutex> lock(mutex);
          if (!done.wait_for(lock, std::chrono::milliseconds(400), [&] { return finished; })) {
            std::fputs("orvixctl: starting the host … waiting for its window (about 5 s)\n", stderr);
            std::fflush(stderr);
          }
        });
      }
      const auto start = std::chrono::steady_clock::now();
      const int status = call(args...);
      {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
      }
      done.notify_all();
      if (notice.joinable()) notice.join();
      // A start waits at least 5.1 s; a handshake alone at most 2.5 s.
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(4000)) g_hostMayRun = true;
      g_connecting = false;
      return status;
    };
  };
  exports.Init = watched(exports.Init);
  exports.GetString = watched(exports.GetString);
}

#ifdef O_CLOEXEC
constexpr int kCloseOnExec = O_CLOEXEC;
#else
constexpr int kCloseOnExec = 0;
#endif

// Reads a batch line by line from a descriptor, so that a read error is
// told apart from the end of the input.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // false at the end or on an error (error() is then its errno, else 0).
  bool Next(std::string& line) {
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      if (ended_) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        return true;
      }
      char chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error_ = errno;
        return false;
      }
      if (got == 0) ended_ = true;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  int error() const { return error_; }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "orvixctl: call the exports of liborvixport from the shell and print each status with its meaning.\n"
      "usage: orvixctl [OPTIONS] [--] CALL [ARGS...] [CALL [ARGS...]...]\n"
      "       orvixctl [OPTIONS] --batch FILE      (one or more calls per line; - reads standard input)\n"
      "       orvixctl device init|status|stop [DIR]\n"
      "       orvixctl log [-f | --requests | --expect GOLDEN] [LOG]\n"
      "       orvixctl help [CALL]"};
  UseConventions(app, "orvixctl");
  app.prefix_command();
  app.footer(CallList());
  SessionOptions options;
  ParseOptions parseOptions;
  bool noInit = false;
  std::string deviceDir, batchPath, hostProgram, hostLogPath;
  app.add_flag("--json", options.json, "print one JSON object per call");
  app.add_flag("-k,--keep-going", options.keepGoing, "run every call even after one failed");
  app.add_flag("--no-init", noInit, "never call OrvixPort_Init implicitly");
  app.add_flag("-e,--escapes", parseOptions.escapes,
               "texts understand \\\\ \\n \\r \\t \\xHH \\uXXXX; \\N alone is a null pointer");
  app.add_option("--device", deviceDir, "the device folder (sets ORVIX_DEVICE; default: $ORVIX_DEVICE)")
      ->type_name("DIR");
  app.add_option("--batch", batchPath, "read calls from FILE, one or more per line; - for standard input")
      ->type_name("FILE");
  app.add_option("--host-log", hostLogPath,
                 "show under each call what the host logged for it in FILE (the host's --log or ORVIX_HOST_LOG)")
      ->type_name("FILE");
  app.add_option("--host-program", hostProgram,
                 "device init: the orvix-host to install (default: $ORVIX_HOST_PROGRAM, else the one beside orvixctl)")
      ->type_name("FILE");
  orvix::tools::StandardStreamsAsBytes();
  orvix::tools::Utf8Arguments arguments(argc, argv);
  if (const std::optional<int> code = ParseCommandLine(app, arguments.argc(), arguments.argv(), "orvixctl")) {
    return *code;
  }
  options.implicitInit = !noInit;
  std::vector<std::string> words = app.remaining();
  // "--" ends orvixctl's options; the words after it are calls.
  if (!words.empty() && words[0] == "--") words.erase(words.begin());

  // The library opens its device at its first device call, so the
  // variable set here, before any call, chooses it.
  if (!deviceDir.empty() && !kDevicesAreFolders) {
    std::fprintf(stderr, "orvixctl: the Windows device has no folder: --device is for the Linux device\n");
    return kExitUsage;
  }
  if (!deviceDir.empty() && !SetEnvironmentValue("ORVIX_DEVICE", deviceDir)) {
    std::fprintf(stderr, "orvixctl: cannot set ORVIX_DEVICE\n");
    return kExitSetup;
  }
  if (!words.empty() && words[0] == "device" && words.size() >= 2 && (words[1] == "status" || words[1] == "stop")) {
    if (words.size() > 3 || (words.size() == 3 && words[2].empty())) {
      std::fprintf(stderr, "orvixctl: usage: orvixctl device %s [DIR] (DIR not empty)\n", words[1].c_str());
      return kExitUsage;
    }
    if (words.size() == 3 && !SetEnvironmentValue("ORVIX_DEVICE", words[2])) {
      std::fprintf(stderr, "orvixctl: cannot set ORVIX_DEVICE\n");
      return kExitSetup;
    }
    const ExportTable exports = BoundExports();
    return words[1] == "status" ? DeviceStatus(exports, options.json, stdout) : DeviceStop(exports, 5000, stdout);
  }
  if (!words.empty() && words[0] == "device") return DeviceInit(words, hostProgram);
  if (!words.empty() && words[0] == "log") return RunLogCommand(words, stdout);
  if (!words.empty() && words[0] == "help") {
    if (words.size() == 1) {
      std::cout << app.help();
      return kExitSuccess;
    }
    bool narrow = false;
    const CallInfo* info = words.size() == 2 ? FindCall(words[1], &narrow) : nullptr;
    if (info == nullptr) {
      std::fprintf(stderr, "orvixctl: help: %s (orvixctl --help lists the calls)\n",
                   words.size() == 2 ? ("\"" + words[1] + "\" is not a call").c_str() : "takes one CALL");
      return kExitUsage;
    }
    std::cout << CallHelp(*info);
    return kExitSuccess;
  }
  // Without calls, on a terminal: the interactive prompt.
  const bool interactive = words.empty() && batchPath.empty() && isatty(STDIN_FILENO) != 0;
  if (words.empty() && batchPath.empty() && !interactive) {
    std::cerr << app.help();
    return kExitUsage;
  }

  const ParseOutcome parsed = ParseCalls(words, parseOptions);
  if (!parsed.help.empty()) {
    std::cout << parsed.help;
    return kExitSuccess;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "orvixctl: %s\n", parsed.error.c_str());
    return kExitUsage;
  }

  int batchFd = -1;
  if (!batchPath.empty()) {
    batchFd = batchPath == "-" ? STDIN_FILENO : open(batchPath.c_str(), O_RDONLY | kCloseOnExec);
    struct stat info {};
    // Windows refuses to open a folder at all (EACCES); it is the same
    // mistake as reading one.
    const bool folder = batchFd < 0 && errno == EACCES && std::filesystem::is_directory(batchPath);
    if (folder) {
      std::fprintf(stderr, "orvixctl: cannot read the batch %s: %s\n", batchPath.c_str(), std::strerror(EISDIR));
      return kExitUsage;
    }
    if (batchFd < 0 || fstat(batchFd, &info) != 0) {
      std::fprintf(stderr, "orvixctl: cannot open the batch %s: %s\n", batchPath.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    if (S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "orvixctl: cannot read the batch %s: %s\n", batchPath.c_str(), std::strerror(EISDIR));
      return kExitUsage;
    }
  }

  // The device calls would make the library create a folder that does not
  // exist as a new, empty device: a misspelled ORVIX_DEVICE is refused
  // instead, before anything runs.
  const bool touchesDevice = batchFd >= 0 || interactive || std::any_of(parsed.calls.begin(), parsed.calls.end(), [](const Call& call) {
                               return call.info->id != CallId::kVersion &&
                                      !(call.info->id == CallId::kPositionStreet && call.narrow);
                             });
  if (touchesDevice && kDevicesAreFolders) {
    const std::string missing = MissingDeviceFolder(InspectDevice());
    if (!missing.empty()) {
      std::fprintf(stderr, "orvixctl: %s\n", missing.c_str());
      return kExitSetup;
    }
  }
  const uint64_t hostOutputBefore = kDevicesAreFolders ? FileSize(InspectDevice().hostOutput) : 0;
  if (kDevicesAreFolders) {
    options.explainConnect = [hostOutputBefore](int status, double elapsedMs) {
      return ExplainConnectFailure(InspectDevice(), status, elapsedMs, hostOutputBefore);
    };
    options.hostWindowAlive = []() -> std::optional<bool> { return !WindowOwners(DeviceFolder(nullptr)).empty(); };
  }

  ExportTable exports = BoundExports();
  WatchTheWaits(exports);
  std::unique_ptr<HostLogFollower> follower;
  if (!hostLogPath.empty()) follower = std::make_unique<HostLogFollower>(hostLogPath);
  Session session(exports, options, stdout, follower.get(), stderr);
  // Every way out shows the host's lines that came after the last call.
  auto finish = [&session](int code) {
    session.Finish();
    return code;
  };
  if (!session.Run(parsed.calls)) return finish(session.ExitCode());

  LineOptions lineOptions;
  lineOptions.keepGoing = options.keepGoing;
  lineOptions.parse = parseOptions;
  lineOptions.callList = CallList();
  if (batchFd >= 0) {
    // Each line runs as soon as it is read, so a batch can be fed
    // interactively through a pipe.
    LineReader reader(batchFd);
    lineOptions.name = batchPath;
    LineRunner lines(session, exports, lineOptions, stdout, stderr);
    const bool finished = lines.Run([&reader]() -> std::optional<std::string> {
      std::string line;
      if (!reader.Next(line)) return std::nullopt;
      return line;
    });
    if (reader.error() != 0) {
      std::fprintf(stderr, "orvixctl: cannot read the batch %s: %s\n", batchPath.c_str(),
                   std::strerror(reader.error()));
      return finish(kExitUsage);
    }
    if (!finished || lines.hadBadLine()) return finish(kExitUsage);
  } else if (interactive) {
    lineOptions.name = "input";
    lineOptions.interactive = true;
    LineRunner lines(session, exports, lineOptions, stdout, stderr);
    std::fputs("orvixctl: one or more calls per line; help lists them, quit or Ctrl-D ends\n", stderr);
    lines.Run(PromptedLines("orvixctl> "));
  }
  return finish(session.ExitCode());
}
