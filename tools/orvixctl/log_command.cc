/*
 * Shows a host log in words, prints just its requests, or compares those requests with a golden
 * file. RunLogCommand reads the options first and then takes one of two paths. The request modes
 * load the whole file through ReadFile, and the exit code tells same, different or trouble. The
 * wording mode polls a HostLogFollower from the file's start, once or, with -f, until a read
 * problem or an interrupt ends it.
 */
#include "tools/orvixctl/log_command.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "tools/common/request_transcript.h"
#include "tools/common/unified_diff.h"
#include "tools/orvixctl/host_log_follower.h"

namespace orvix::tools {
namespace {

// The same scheme as diff: 0 for no difference, 1 for a difference, 2 when the command could not
// do its work.
constexpr int kExitSame = 0;
constexpr int kExitDiffers = 1;
constexpr int kExitTrouble = 2;
constexpr size_t kMaxFileBytes = size_t{64} << 20;

// Why `path` cannot be read as a file, or "" when it can: a folder opens on
// some systems and then reads as nothing, so it is named before it is opened.
std::string OpenProblem(const std::string& path, std::FILE** opened) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return std::strerror(EISDIR);
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno != 0 ? errno : ENOENT);
  // With `opened` given, the open file passes to the caller, who must close it; with null the call
  // is only a probe.
  if (opened != nullptr) {
    *opened = file;
  } else {
    std::fclose(file);
  }
  return "";
}

// The whole file, or why it cannot be read.
std::string ReadFile(const std::string& path, std::string& text) {
  std::FILE* file = nullptr;
  std::string problem = OpenProblem(path, &file);
  if (!problem.empty()) return problem;
  text.clear();
  char piece[1 << 16];
  size_t got = 0;
  // Reset so that a read error below is told with its own reason; EIO stands in when none was set.
  errno = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
    text.append(piece, got);
    // Checked after each piece of 64 KiB, so memory stays bounded even if the file grows while it
    // is read. Exactly 64 MiB still passes. On a failure `text` may hold a part of the file, so
    // callers must go by the returned problem.
    if (text.size() > kMaxFileBytes) {
      std::fclose(file);
      return "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    }
  }
  if (std::ferror(file) != 0) problem = std::strerror(errno != 0 ? errno : EIO);
  std::fclose(file);
  return problem;
}

int CannotRead(std::FILE* err, const std::string& path, const std::string& problem) {
  std::fprintf(err, "orvixctl: log: cannot read %s: %s\n", path.c_str(), problem.c_str());
  return kExitTrouble;
}

// Events that belong to the exchange of the announcement before them.
bool PartOfExchange(const nlohmann::json& line) {
  if (!line.is_object()) return false;
  const auto event = line.find("event");
  if (event == line.end() || !event->is_string()) return false;
  const std::string name = event->get<std::string>();
  // An error belongs to an exchange only when it names a generation; other errors stand at the
  // left margin like an announcement.
  return name == "request" || name == "reply" || name == "no-reply" || name == "die" ||
         (name == "error" && line.contains("generation"));
}

constexpr const char* kLogSynopsis =
    "usage: orvixctl log [-f] [LOG]\n       orvixctl log --requests [LOG]\n"
    "       orvixctl log --expect GOLDEN [LOG]\n(LOG defaults to $ORVIX_HOST_LOG)\n";

int Usage(std::FILE* err, const std::string& problem) {
  std::fprintf(err, "orvixctl: log: %s\n%s", problem.c_str(), kLogSynopsis);
  return kExitTrouble;
}

}  // namespace

std::string SummarizeHostLog(const std::vector<nlohmann::json>& lines) {
  std::string out;
  // Each line is judged by itself, without checking that an announcement came before it. That lets
  // the follow loop pass one batch at a time, even when an exchange is split between two batches.
  for (const nlohmann::json& line : lines) {
    out += (PartOfExchange(line) ? "    " : "") + SummarizeHostLine(line) + "\n";
  }
  return out;
}

int RunLogCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
  bool follow = false, requests = false;
  std::string golden, path;
  // Starts at 1, since words[0] is not an option or a LOG.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-h" || word == "--help") {
      std::fputs(kLogSynopsis, out);
      std::fputs("  -f, --follow      go on showing what the host adds to LOG\n"
                 "  --requests        only the requests, one a line, as a golden file holds them\n"
                 "  --expect GOLDEN   compare the requests with GOLDEN; a unified diff when they differ\n",
                 out);
      return 0;
    } else if (word == "-f" || word == "--follow") {
      follow = true;
    } else if (word == "--requests") {
      requests = true;
    } else if (word == "--expect") {
      if (i + 1 >= words.size()) return Usage(err, "--expect needs a GOLDEN file");
      // Takes the next word whatever it looks like, and the ++i keeps it from being read again as
      // an option or as LOG.
      golden = words[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      return Usage(err, "unknown option " + word);
    } else if (path.empty()) {
      path = word;
    } else {
      return Usage(err, "one LOG only");
    }
  }
  if (follow && (requests || !golden.empty())) return Usage(err, "-f shows the log in words: not with --requests or --expect");
  // The environment is asked only when no LOG was given, so a word on the command line wins.
  if (path.empty()) {
    const char* fromEnvironment = std::getenv("ORVIX_HOST_LOG");
    if (fromEnvironment != nullptr) path = fromEnvironment;
  }
  if (path.empty()) return Usage(err, "no LOG given and ORVIX_HOST_LOG is not set");

  if (requests || !golden.empty()) {
    std::string text;
    if (const std::string problem = ReadFile(path, text); !problem.empty()) return CannotRead(err, path, problem);
    const std::vector<std::string> received = RequestTranscript(RequestsOfLog(text));
    // With both --requests and --expect, the golden file is set and the comparison is what runs.
    if (golden.empty()) {
      for (const std::string& line : received) std::fprintf(out, "%s\n", line.c_str());
      return kExitSame;
    }
    std::string expectedText;
    if (const std::string problem = ReadFile(golden, expectedText); !problem.empty()) {
      return CannotRead(err, golden, problem);
    }
    // The golden file is the old side and the log the new one. An empty diff means equal, which
    // decides the exit code.
    const std::string diff = UnifiedDiff(SplitLines(expectedText), received, golden, path);
    std::fputs(diff.c_str(), out);
    return diff.empty() ? kExitSame : kExitDiffers;
  }

  if (!follow) {
    // The follower treats a missing file as no error, so without this probe a mistyped LOG would
    // print nothing and exit with 0. With -f the probe is left out, because the host may create
    // the file later.
    if (const std::string problem = OpenProblem(path, nullptr); !problem.empty()) return CannotRead(err, path, problem);
  }
  HostLogFollower follower(path, /*fromStart=*/true);
  for (;;) {
    std::fputs(SummarizeHostLog(follower.NewLines()).c_str(), out);
    // Without the flush, output going to a pipe could sit in the buffer while the loop sleeps.
    std::fflush(out);
    // A missing file may still come; one that is there and cannot be read
    // (a folder, no permission) ends the command.
    if (const std::string problem = follower.TakeProblem(); !problem.empty()) {
      std::fprintf(err, "orvixctl: log: %s\n", problem.c_str());
      return kExitTrouble;
    }
    // Comes after the problem check, so a single pass that could not read the file still exits
    // with 2.
    if (!follow) return kExitSame;
    // As tail -f: until it is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace orvix::tools
