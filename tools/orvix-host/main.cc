// orvix-host: stands in for the Orvix navigation application on a device,
// so that callers of the library can be run and tested off the handheld.
// See docs/host-emulator.md and orvix-host(1).
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/device.h"
#include "tools/common/cli_conventions.h"
#include "tools/common/process_self.h"
#include "tools/common/stop_request.h"
#include "tools/common/utf_convert.h"
#include "tools/orvix-host/device_access.h"
#include "tools/orvix-host/device_setup.h"
#include "tools/orvix-host/host_server.h"
#include "tools/orvix-host/output_files.h"
#include "tools/orvix-host/replay.h"
#include "tools/orvix-host/test_run.h"
#include "tools/common/request_transcript.h"
#include "tools/common/unified_diff.h"

namespace {

using orvix::tools::HostServer;

// Set only while `server` in main can be stopped, null otherwise. It is atomic because a stop
// request can arrive at any moment while main changes it.
std::atomic<HostServer*> g_server{nullptr};

// With no server set, only the command of --run is asked to end; the server pointer is read once
// so that the test and the call use the same value.
void OnStopRequest() {
  HostServer* server = g_server.load();
  if (server != nullptr) server->Stop();
  orvix::tools::EndTestCommand();  // with --run the command is asked to end too
}

// The largest recorded log and golden file read.
constexpr size_t kMaxRecordingBytes = size_t{64} << 20;

// A command-line value wins over the environment. An empty one counts as not given, so an option
// cannot switch off what a variable sets.
std::string FromEnvironment(const std::string& given, const char* variable) {
  if (!given.empty()) return given;
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

// Reads at most `limit` bytes; *tooLarge when the file holds more.
bool ReadFileUpTo(const std::string& path, size_t limit, std::string& text, bool* tooLarge) {
  // When the file cannot be opened, *tooLarge is left as it was, which is why callers set it to
  // false first.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.clear();
  char chunk[65536];
  // The last read usually comes up short and fails, yet delivers bytes; gcount() keeps that chunk
  // from being lost. The next read then yields nothing and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    // Tested after appending, so a file of exactly `limit` bytes passes and one byte more is too
    // large. The function still returns true then, so callers have to look at *tooLarge as well.
    if (text.size() > limit) {
      *tooLarge = true;
      return true;
    }
  }
  *tooLarge = false;
  return !in.bad();
}

}  // namespace

// Works in a fixed order: command line, one-shot commands, input files, settings, temporary
// device, log, device, server, and last the checks of what was received. Input that cannot be used
// ends with 2, a device or window that cannot be set up with 1, and requests that differ from the
// expected ones with 3.
int main(int argc, char** argv) {
  CLI::App app{
      "usage: orvix-host [OPTIONS]\n"
      "       orvix-host --replay LOG [--timing] [--strict] [OPTIONS]\n"
      "       orvix-host --run [OPTIONS] -- COMMAND [ARG...]\n"
      "       orvix-host --check-script --script FILE\n"
      "       orvix-host --init-device [DIR]\n"
      "orvix-host: the Orvix navigation application's stand-in. It registers the main window ORVOPOCKETMAINW on "
      "the device, answers the library's requests as the application would, or as a script says, and logs "
      "every announcement, request and reply as JSON lines.\n"
      "Without options the environment decides (ORVIX_DEVICE, ORVIX_HOST_SCRIPT, ORVIX_HOST_LOG, "
      "ORVIX_HOST_STATE), which is how a host started by OrvixPort_Init through the registry is configured."};
  // For these strings, empty means that the option was not given; later steps rely on it.
  std::string deviceDir, scriptPath, logPath, statePath, street, versionText, coverage, fileDir;
  std::string replayPath, expectPath;
  bool replayTiming = false, replayStrict = false, runCommand = false;
  std::vector<std::string> texts;
  uint32_t requestTimeoutMs = 5000;
  bool checkScript = false;
  orvix::tools::UseConventions(app, "orvix-host");
  app.add_option("--device", deviceDir, "device folder (default: $ORVIX_DEVICE)")->type_name("DIR");
  app.add_option("--script", scriptPath, "script of replies and faults (default: $ORVIX_HOST_SCRIPT)")
      ->type_name("FILE");
  app.add_option("--log", logPath, "append the JSON-lines log to FILE, - for standard output "
                                   "(default: $ORVIX_HOST_LOG; none)")
      ->type_name("FILE");
  app.add_option("--state", statePath, "write the navigation state as JSON to FILE after every change "
                                       "(default: $ORVIX_HOST_STATE; none)")
      ->type_name("FILE");
  app.add_option("--street", street, "street name answered to the street query (default \"Carrer de Mallorca\")")
      ->type_name("NAME");
  app.add_option("--version-text", versionText, "text answered to the text query \"0\" (default \"OrvixHost 1.0\")")
      ->type_name("TEXT");
  app.add_option("--coverage", coverage, "whole reply to the coverage query (default \"A\" and a line feed)")
      ->type_name("REPLY");
  app.add_option("--text", texts, "answer the text query KEY with VALUE; repeatable")->type_name("KEY=VALUE");
  app.add_option("--file-dir", fileDir, "device folder of PACKETTX.DAT and PACKETRX.DAT "
                                        "(default: the folder of the registry's Path_EXE)")
      ->type_name("DEVICE-DIR");
  app.add_option("--request-timeout", requestTimeoutMs, "milliseconds to wait for a request after its "
                                                        "announcement (default 5000)")
      ->type_name("MS");
  app.add_flag("--check-script", checkScript, "only parse the script, report the first error and exit");
  app.add_option("--replay", replayPath, "answer every request as the host log FILE recorded it")->type_name("FILE");
  app.add_flag("--timing", replayTiming, "with --replay: keep the recorded delays too");
  app.add_flag("--strict", replayStrict, "with --replay: every request must be the next recorded one; "
                                         "at the first that is not, print both and exit 3");
  app.add_option("--expect", expectPath, "at the end, compare the requests received with the golden FILE "
                                         "(one request per line, as orvixctl log --requests prints them); "
                                         "on a difference print a unified diff and exit 3")
      ->type_name("FILE");
  app.add_flag("--run", runCommand, "run the COMMAND after -- with this host on a temporary device (or --device), "
                                    "then exit with its status");
  std::string initDevice;
  // The option itself is kept because its DIR may be left out: initDevice is then empty, and only
  // count() shows that --init-device was used.
  CLI::Option* initOption =
      app.add_option("--init-device", initDevice,
                     "set the device DIR (default: the default device) up for this host: Path_EXE names "
                     "\\Program Files\\Orvix\\orvix.exe, where this program is installed; then exit")
          ->expected(0, 1)
          ->type_name("[DIR]");
  orvix::tools::StandardStreamsAsBytes();
  orvix::tools::Utf8Arguments arguments(argc, argv);
  // Everything after the first "--" is the command of --run.
  int optionCount = arguments.argc();
  std::vector<std::string> command;
  for (int i = 1; i < arguments.argc(); ++i) {
    if (std::string(arguments.argv()[i]) != "--") continue;
    optionCount = i;
    for (int k = i + 1; k < arguments.argc(); ++k) command.emplace_back(arguments.argv()[k]);
    break;
  }
  // Only the arguments before the separator are parsed, so the command's own options are not
  // mistaken for the host's. A returned value means that the program ends here with that code.
  if (const std::optional<int> code = orvix::tools::ParseCommandLine(app, optionCount, arguments.argv(), "orvix-host")) {
    return *code;
  }
  auto usageError = [](const char* message) {
    std::fprintf(stderr, "orvix-host: %s\n", message);
    return orvix::tools::kExitUsageError;
  };
  if (runCommand && command.empty()) return usageError("--run needs a command: --run [OPTIONS] -- COMMAND [ARG...]");
  // The counts differ as soon as a separator was seen, so a bare "--" with nothing after it is
  // refused too.
  if (!runCommand && optionCount != arguments.argc()) return usageError("a command after -- needs --run");
  // Looks at the command line only, because the environment is read further down. A script named
  // by ORVIX_HOST_SCRIPT may therefore accompany --replay: its settings apply while the recording
  // answers.
  if (!replayPath.empty() && !scriptPath.empty()) return usageError("--replay and --script exclude each other");
  if ((replayTiming || replayStrict) && replayPath.empty()) return usageError("--timing and --strict need --replay");
  if (runCommand && (checkScript || initOption->count() > 0)) {
    return usageError("--run serves: it goes with neither --check-script nor --init-device");
  }

  // Finished before the environment and any input file is looked at, so a broken script or
  // recording cannot prevent setting up a device.
  if (initOption->count() > 0) {
    std::string report, error;
    if (!orvix::tools::SetUpHostDevice(initDevice, orvix::tools::SelfExecutablePath(), &report, &error)) {
      std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
      return 1;
    }
    std::fputs(report.c_str(), stdout);
    return 0;
  }

  scriptPath = FromEnvironment(scriptPath, "ORVIX_HOST_SCRIPT");
  logPath = FromEnvironment(logPath, "ORVIX_HOST_LOG");
  statePath = FromEnvironment(statePath, "ORVIX_HOST_STATE");

  std::optional<orvix::tools::Replay> replay;
  if (!replayPath.empty()) {
    std::string text, error;
    bool tooLarge = false;
    // A recording over the limit is refused whole, since answers from a cut one would run out
    // early.
    if (!ReadFileUpTo(replayPath, kMaxRecordingBytes, text, &tooLarge) || tooLarge) {
      std::fprintf(stderr, "orvix-host: cannot read the recording %s: %s\n", replayPath.c_str(),
                   tooLarge ? "larger than 64 MiB" : std::strerror(errno));
      return 2;
    }
    replay = orvix::tools::Replay::Load(text, {replayTiming, replayStrict}, &error);
    if (!replay) {
      std::fprintf(stderr, "orvix-host: %s: %s\n", replayPath.c_str(), error.c_str());
      return 2;
    }
  }
  // Optional rather than just a list, so that an empty golden file is still compared with the
  // requests received, unlike a run without --expect.
  std::optional<std::vector<std::string>> expected;
  if (!expectPath.empty()) {
    std::string text;
    bool tooLarge = false;
    if (!ReadFileUpTo(expectPath, kMaxRecordingBytes, text, &tooLarge) || tooLarge) {
      std::fprintf(stderr, "orvix-host: cannot read the expected requests %s: %s\n", expectPath.c_str(),
                   tooLarge ? "larger than 64 MiB" : std::strerror(errno));
      return 2;
    }
    expected = orvix::tools::SplitLines(text);
  }

  orvix::tools::Script script;
  if (!scriptPath.empty()) {
    std::string text, error;
    bool tooLarge = false;
    if (!ReadFileUpTo(scriptPath, orvix::tools::kMaxScriptBytes, text, &tooLarge)) {
      std::fprintf(stderr, "orvix-host: cannot read the script %s: %s\n", scriptPath.c_str(), std::strerror(errno));
      return 2;
    }
    if (tooLarge) {
      std::fprintf(stderr, "orvix-host: %s: script too large (more than %zu bytes)\n", scriptPath.c_str(),
                   orvix::tools::kMaxScriptBytes);
      return 2;
    }
    std::vector<std::string> warnings;
    // Warnings are collected only for --check-script; a serving host passes nullptr, the list
    // stays empty and the loop below prints nothing.
    auto parsed = orvix::tools::Script::Parse(text, &error, checkScript ? &warnings : nullptr);
    if (!parsed) {
      std::fprintf(stderr, "orvix-host: %s: %s\n", scriptPath.c_str(), error.c_str());
      return 2;
    }
    for (const std::string& warning : warnings) {
      std::fprintf(stderr, "orvix-host: %s: warning: %s\n", scriptPath.c_str(), warning.c_str());
    }
    script = std::move(*parsed);
  }
  // Ends before a log, a device or a temporary folder is touched. Having no script at all is
  // accepted as well.
  if (checkScript) {
    std::printf("%s: %zu request rules, fine\n", scriptPath.empty() ? "(no script)" : scriptPath.c_str(),
                script.requestRuleCount());
    return 0;
  }

  orvix::tools::NavigatorSettings settings;
  // Settings come in layers: the built-in defaults, then the script, then the options below, so
  // the command line has the last word.
  script.ApplySettings(settings);
  if (!street.empty()) settings.street = street;
  if (!versionText.empty()) settings.versionText = versionText;
  if (!coverage.empty()) settings.coverageReply = coverage;
  for (const std::string& pair : texts) {
    // Split at the first "=", so "a=b=c" gives the key "a" and the value "b=c", and "a=" gives an
    // empty text. A repeated key keeps its last value and replaces the script's.
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "orvix-host: --text needs KEY=VALUE, not \"%s\"\n", pair.c_str());
      return 2;
    }
    settings.texts[pair.substr(0, eq)] = pair.substr(eq + 1);
  }

  std::optional<orvix::tools::TestRun> testRun;
  // Has to come before the log and the device are opened, because the prepared run decides the
  // paths of both and of the state file.
  if (runCommand) {
    std::string error;
    testRun = orvix::tools::PrepareTestRun(deviceDir, logPath, statePath, scriptPath, &error);
    if (!testRun) {
      std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
      return 1;
    }
    deviceDir = testRun->device;
    logPath = testRun->log;
    statePath = testRun->state;
  }
  // A run that stops before its command ran still removes its folder.
  struct RunFolderGuard {
    // Points at the optional, not at the run inside it, so that the reset() after the regular
    // clean-up leaves the destructor nothing to remove.
    std::optional<orvix::tools::TestRun>* run;
    ~RunFolderGuard() {
      if (*run) orvix::tools::RemoveTestRunFolder(**run);
    }
  } runFolderGuard{&testRun};

  std::FILE* logStream = nullptr;
  // HostLog does not own its stream, so main closes what it opened and leaves standard output
  // alone.
  if (logPath == "-") {
    logStream = stdout;
  } else if (!logPath.empty()) {
    std::string error;
    logStream = orvix::tools::OpenLogForAppend(logPath, &error);
    if (logStream == nullptr) {
      std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
      return 2;
    }
  }
  // A write past a file size limit fails (and is reported) instead of
  // killing the host.
  orvix::tools::FailWritesPastTheSizeLimit();
  // Made even when no log was asked for: the stream is null then, and the server can write to it
  // without checking.
  orvix::tools::HostLog log(logStream, logPath);

  std::string deviceError;
  orvix::platform::Device* device = orvix::tools::OpenHostDevice(deviceDir, &deviceError);
  if (device == nullptr) {
    std::fprintf(stderr, "orvix-host: %s\n", deviceError.c_str());
    return 1;
  }

  orvix::tools::HostServerOptions options;
  options.requestTimeoutMs = requestTimeoutMs;
  options.stateFile = statePath;
  if (!fileDir.empty()) {
    auto wide = orvix::tools::Utf8ToUtf16(fileDir);
    if (!wide) {
      std::fprintf(stderr, "orvix-host: --file-dir is not UTF-8\n");
      return 2;
    }
    options.fileDirectory = *wide;
  }
  orvix::tools::Navigator navigator(settings);
  // Both sources stand behind one interface, so the server does not know which one it has. The
  // casts give the two branches a common type, and the reference stays valid because both objects
  // live until main ends.
  orvix::tools::AnswerSource& answers =
      replay ? static_cast<orvix::tools::AnswerSource&>(*replay) : static_cast<orvix::tools::AnswerSource&>(script);
  HostServer server(*device, navigator, answers, log, options);
  // The handlers come first: once "ready" is logged a request to stop must
  // end the host cleanly, never by the default action.
  g_server.store(&server);
  orvix::tools::CallOnStopRequest(OnStopRequest);
  std::string error;
  // The pointer is cleared before returning, as `server` is about to be destroyed and the handler
  // is still installed.
  if (!server.Open(&error)) {
    g_server.store(nullptr);
    std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
    return 1;
  }
  int code = 0;
  int commandStatus = 0;
  if (testRun) {
    // The host's result and the command's are kept apart, so that the checks below can change the
    // first without touching the second.
    const orvix::tools::TestRunOutcome outcome = orvix::tools::RunCommandBesideHost(server, command);
    code = outcome.hostStatus;
    commandStatus = outcome.commandStatus;
  } else {
    code = server.Run();
  }
  // From here a stop request no longer reaches the server; its requests can be compared without it
  // being touched.
  g_server.store(nullptr);
  // The checks of what was received, once the program is done.
  if (replay) {
    // Requests that were recorded but did not come are found only now, when no more can arrive.
    const std::string missing = replay->MissingRequests();
    if (!missing.empty()) {
      std::fprintf(stderr, "orvix-host: %s\n", missing.c_str());
      // Replaces only a success, so an earlier failure, such as 1 for an unwritable log, stays
      // visible.
      if (code == 0) code = orvix::tools::kCheckFailedExitCode;
    }
  }
  if (expected) {
    // Received requests are first put into the golden file's form, one per line, so the diff
    // compares like with like; an empty diff means that they match.
    const std::string diff = orvix::tools::UnifiedDiff(
        *expected, orvix::tools::RequestTranscript(server.receivedRequests()), expectPath, "received");
    if (!diff.empty()) {
      std::fprintf(stderr, "orvix-host: the requests received differ from %s:\n%s", expectPath.c_str(),
                   diff.c_str());
      if (code == 0) code = orvix::tools::kCheckFailedExitCode;
    }
  }
  // Closed before the run's folder is cleaned up, since the log may lie in it. The server is
  // destroyed later, but its Close() writes no log line.
  if (logStream != nullptr && logStream != stdout) std::fclose(logStream);
  if (testRun) {
    orvix::tools::CleanUpTestRun(*testRun, *device);
    // Tells the guard that the folder has been dealt with, so it is not removed a second time.
    testRun.reset();
    // The command's failure comes first: command 5 and host 3 give 5, while command 0 and host 3
    // give 3, so a failed check is not hidden by a command that succeeded.
    return commandStatus != 0 ? commandStatus : code;
  }
  return code;
}
