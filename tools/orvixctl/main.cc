// orvixctl: every export of liborvixport from the shell. The calls of one
// invocation run in this process, in order, so the connection that
// OrvixPort_Init sets up serves the calls after it. See docs/orvixctl.md
// and orvixctl(1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/common/device_folders.h"
#include "tools/common/process_run.h"
#include "tools/common/process_self.h"
#include "tools/orvixctl/bound_exports.h"
#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/call_table.h"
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
      "\n"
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
    std::fprintf(stderr, "orvixctl: usage: orvixctl device init [DIR]\n");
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

int main(int argc, char** argv) {
  CLI::App app{
      "orvixctl: call the exports of liborvixport from the shell and print each status with its meaning.\n"
      "  orvixctl [OPTIONS] CALL [ARGS...] [CALL [ARGS...]...]\n"
      "  orvixctl [OPTIONS] --batch FILE      (one or more calls per line; - reads standard input)\n"
      "  orvixctl device init [DIR]"};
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
  app.add_option("--device", deviceDir, "the device directory (sets ORVIX_DEVICE; default: $ORVIX_DEVICE)")->type_name("DIR");
  app.add_option("--batch", batchPath, "read calls from FILE, one or more per line; - for standard input")->type_name("FILE");
  app.add_option("--host-log", hostLogPath, "show with each call what the host logged for it in FILE "
                                           "(the host's --log or ORVIX_HOST_LOG)")
      ->type_name("FILE");
  app.add_option("--host-program", hostProgram,
                 "device init: the orvix-host to install (default: $ORVIX_HOST_PROGRAM, else the one beside orvixctl)")
      ->type_name("PATH");
  orvix::tools::StandardStreamsAsBytes();
  orvix::tools::Utf8Arguments arguments(argc, argv);
  CLI11_PARSE(app, arguments.argc(), arguments.argv());
  options.implicitInit = !noInit;
  const std::vector<std::string> words = app.remaining();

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
  if (!words.empty() && words[0] == "device") return DeviceInit(words, hostProgram);
  if (!words.empty() && words[0] == "help") {
    bool narrow = false;
    const CallInfo* info = words.size() > 1 ? FindCall(words[1], &narrow) : nullptr;
    std::cout << (info != nullptr ? CallHelp(*info) : app.help());
    return kExitSuccess;
  }
  if (words.empty() && batchPath.empty()) {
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

  const ExportTable exports = BoundExports();
  std::unique_ptr<HostLogFollower> follower;
  if (!hostLogPath.empty()) follower = std::make_unique<HostLogFollower>(hostLogPath);
  Session session(exports, options, stdout, follower.get());
  if (!session.Run(parsed.calls)) return session.ExitCode();

  if (!batchPath.empty()) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (batchPath != "-") {
      file.open(batchPath);
      if (!file) {
        std::fprintf(stderr, "orvixctl: cannot read %s\n", batchPath.c_str());
        return kExitUsage;
      }
      in = &file;
    }
    std::string line;
    int lineNumber = 0;
    // Each line runs as soon as it is read, so a batch can be fed
    // interactively through a pipe.
    while (std::getline(*in, line)) {
      ++lineNumber;
      std::string error;
      const auto lineWords = SplitWords(line, &error);
      if (!lineWords) {
        std::fprintf(stderr, "orvixctl: %s line %d: %s\n", batchPath.c_str(), lineNumber, error.c_str());
        return kExitUsage;
      }
      const ParseOutcome lineCalls = ParseCalls(*lineWords, parseOptions);
      if (!lineCalls.error.empty() || !lineCalls.help.empty()) {
        std::fprintf(stderr, "orvixctl: %s line %d: %s\n", batchPath.c_str(), lineNumber,
                     lineCalls.error.empty() ? "--help is not a call" : lineCalls.error.c_str());
        return kExitUsage;
      }
      if (!session.Run(lineCalls.calls)) break;
    }
  }
  return session.ExitCode();
}
