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

namespace {

using orvix::tools::HostServer;

std::atomic<HostServer*> g_server{nullptr};

void OnStopRequest() {
  HostServer* server = g_server.load();
  if (server != nullptr) server->Stop();
}

std::string FromEnvironment(const std::string& given, const char* variable) {
  if (!given.empty()) return given;
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

// Reads at most `limit` bytes; *tooLarge when the file holds more.
bool ReadFileUpTo(const std::string& path, size_t limit, std::string& text, bool* tooLarge) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.clear();
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > limit) {
      *tooLarge = true;
      return true;
    }
  }
  *tooLarge = false;
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "usage: orvix-host [OPTIONS]\n"
      "       orvix-host --check-script --script FILE\n"
      "       orvix-host --init-device [DIR]\n"
      "orvix-host: the Orvix navigation application's stand-in. It registers the main window ORVOPOCKETMAINW on "
      "the device, answers the library's requests as the application would, or as a script says, and logs "
      "every announcement, request and reply as JSON lines.\n"
      "Without options the environment decides (ORVIX_DEVICE, ORVIX_HOST_SCRIPT, ORVIX_HOST_LOG, "
      "ORVIX_HOST_STATE), which is how a host started by OrvixPort_Init through the registry is configured."};
  std::string deviceDir, scriptPath, logPath, statePath, street, versionText, coverage, fileDir;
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
  std::string initDevice;
  CLI::Option* initOption =
      app.add_option("--init-device", initDevice,
                     "set the device DIR (default: the default device) up for this host: Path_EXE names "
                     "\\Program Files\\Orvix\\orvix.exe, where this program is installed; then exit")
          ->expected(0, 1)
          ->type_name("[DIR]");
  orvix::tools::StandardStreamsAsBytes();
  orvix::tools::Utf8Arguments arguments(argc, argv);
  if (const std::optional<int> code =
          orvix::tools::ParseCommandLine(app, arguments.argc(), arguments.argv(), "orvix-host")) {
    return *code;
  }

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
  if (checkScript) {
    std::printf("%s: %zu request rules, fine\n", scriptPath.empty() ? "(no script)" : scriptPath.c_str(),
                script.requestRuleCount());
    return 0;
  }

  orvix::tools::NavigatorSettings settings;
  script.ApplySettings(settings);
  if (!street.empty()) settings.street = street;
  if (!versionText.empty()) settings.versionText = versionText;
  if (!coverage.empty()) settings.coverageReply = coverage;
  for (const std::string& pair : texts) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "orvix-host: --text needs KEY=VALUE, not \"%s\"\n", pair.c_str());
      return 2;
    }
    settings.texts[pair.substr(0, eq)] = pair.substr(eq + 1);
  }

  std::FILE* logStream = nullptr;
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
  HostServer server(*device, navigator, script, log, options);
  // The handlers come first: once "ready" is logged a request to stop must
  // end the host cleanly, never by the default action.
  g_server.store(&server);
  orvix::tools::CallOnStopRequest(OnStopRequest);
  std::string error;
  if (!server.Open(&error)) {
    g_server.store(nullptr);
    std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
    return 1;
  }
  const int code = server.Run();
  g_server.store(nullptr);
  if (logStream != nullptr && logStream != stdout) std::fclose(logStream);
  return code;
}
