#include "tools/orvixctl/log_command.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/common/request_transcript.h"
#include "tools/common/unified_diff.h"
#include "tools/orvixctl/host_log_follower.h"

namespace orvix::tools {
namespace {

constexpr int kExitSame = 0;
constexpr int kExitDiffers = 1;
constexpr int kExitTrouble = 2;
constexpr size_t kMaxFileBytes = size_t{64} << 20;

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return !in.bad() && text.size() <= kMaxFileBytes;
}

// Events that belong to the exchange of the announcement before them.
bool PartOfExchange(const nlohmann::json& line) {
  if (!line.is_object()) return false;
  const auto event = line.find("event");
  if (event == line.end() || !event->is_string()) return false;
  const std::string name = event->get<std::string>();
  return name == "request" || name == "reply" || name == "no-reply" || name == "die" ||
         (name == "error" && line.contains("generation"));
}

int Usage(const std::string& problem) {
  std::fprintf(stderr,
               "orvixctl: log: %s\nusage: orvixctl log [-f] [LOG]\n       orvixctl log --requests [LOG]\n"
               "       orvixctl log --expect GOLDEN [LOG]\n(LOG defaults to $ORVIX_HOST_LOG)\n",
               problem.c_str());
  return kExitTrouble;
}

}  // namespace

std::string SummarizeHostLog(const std::vector<nlohmann::json>& lines) {
  std::string out;
  for (const nlohmann::json& line : lines) {
    out += (PartOfExchange(line) ? "    " : "") + SummarizeHostLine(line) + "\n";
  }
  return out;
}

int RunLogCommand(const std::vector<std::string>& words, std::FILE* out) {
  bool follow = false, requests = false;
  std::string golden, path;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-f" || word == "--follow") {
      follow = true;
    } else if (word == "--requests") {
      requests = true;
    } else if (word == "--expect") {
      if (i + 1 >= words.size()) return Usage("--expect needs a GOLDEN file");
      golden = words[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      return Usage("unknown option " + word);
    } else if (path.empty()) {
      path = word;
    } else {
      return Usage("one LOG only");
    }
  }
  if (follow && (requests || !golden.empty())) return Usage("-f shows the log in words: not with --requests or --expect");
  if (path.empty()) {
    const char* fromEnvironment = std::getenv("ORVIX_HOST_LOG");
    if (fromEnvironment != nullptr) path = fromEnvironment;
  }
  if (path.empty()) return Usage("no LOG given and ORVIX_HOST_LOG is not set");

  if (requests || !golden.empty()) {
    std::string text;
    if (!ReadFile(path, text)) {
      std::fprintf(stderr, "orvixctl: log: cannot read %s\n", path.c_str());
      return kExitTrouble;
    }
    const std::vector<std::string> received = RequestTranscript(RequestsOfLog(text));
    if (golden.empty()) {
      for (const std::string& line : received) std::fprintf(out, "%s\n", line.c_str());
      return kExitSame;
    }
    std::string expectedText;
    if (!ReadFile(golden, expectedText)) {
      std::fprintf(stderr, "orvixctl: log: cannot read %s\n", golden.c_str());
      return kExitTrouble;
    }
    const std::string diff = UnifiedDiff(SplitLines(expectedText), received, golden, path);
    std::fputs(diff.c_str(), out);
    return diff.empty() ? kExitSame : kExitDiffers;
  }

  if (!follow) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      std::fprintf(stderr, "orvixctl: log: cannot read %s\n", path.c_str());
      return kExitTrouble;
    }
  }
  HostLogFollower follower(path, /*fromStart=*/true);
  for (;;) {
    std::fputs(SummarizeHostLog(follower.NewLines()).c_str(), out);
    std::fflush(out);
    if (!follow) return kExitSame;
    // As tail -f: until it is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace orvix::tools
