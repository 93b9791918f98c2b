/*
 * Reads what was appended to a log since the last read, cuts it into parsed JSON lines, and words
 * such a line as a sentence. NewLines opens the file afresh on each call and carries two things
 * over: offset_, the bytes already taken, and partial_, the tail still waiting for its newline.
 * SummarizeHostLine uses none of that state; it picks its wording by the "event" field and reads
 * fields through the helpers at the top, which accept a missing key.
 */
#include "tools/orvixctl/host_log_follower.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/call_runner.h"

namespace orvix::tools {
namespace {

// The log is another program's output: a field may be missing or of another
// type than expected, and is then shown as it is, never trusted.
std::string Field(const nlohmann::json& line, const char* key) {
  // find also gives end() for a value that is not an object, so that case yields "" as a missing
  // key does.
  const auto found = line.find(key);
  if (found == line.end()) return "";
  if (found->is_string()) return found->get<std::string>();
  // By default dump throws on a string that is not valid UTF-8; the replace handler keeps such a
  // field printable. A number 2 comes back as "2".
  return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool Has(const nlohmann::json& line, const char* key) { return line.find(key) != line.end(); }

// A number counts as true unless it is 0; a missing key or a text, even "true", counts as false.
bool Flag(const nlohmann::json& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return false;
}

std::string Quoted(const nlohmann::json& line) {
  TextArg text;
  text.bytes = Field(line, "text");
  return ShowText(text, false);
}

std::string Where(const nlohmann::json& line) {
  if (Field(line, "transport") == "files") return "over the shared files";
  if (Has(line, "generation")) return "on queue pair " + Field(line, "generation");
  return "";
}

}  // namespace

HostLogFollower::HostLogFollower(std::string path, bool fromStart) : path_(std::move(path)) {
  if (fromStart) return;
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg is the file's size. Without a file offset_ stays 0,
  // and all that is written later counts as new.
  if (in) offset_ = static_cast<uint64_t>(in.tellg());
}

std::vector<nlohmann::json> HostLogFollower::NewLines() {
  std::vector<nlohmann::json> lines;
  // A successful call need not reset errno, so an old value could otherwise be told as the reason.
  errno = 0;
  std::error_code ignored;
  const bool folder = std::filesystem::is_directory(path_, ignored);
  std::ifstream in;
  if (folder) {
    errno = EISDIR;
  } else {
    in.open(path_, std::ios::binary);
  }
  if (folder || !in) {
    // Missing is no error (the host may not have started yet); any other
    // reason is told once.
    const int error = errno;
    // problemTold_ stays set after TakeProblem has emptied problem_, so a polling caller gets the
    // message once and not on each round.
    if (error != 0 && error != ENOENT && !problemTold_) {
      problem_ = "cannot read the host log " + path_ + ": " + std::strerror(error);
      problemTold_ = true;
    }
    return lines;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  if (size < offset_) offset_ = 0;  // a new log replaced the old one
  in.seekg(static_cast<std::streamoff>(offset_));
  // What is new is read in pieces of at most 1 MiB, so a 32-bit size_t
  // never truncates the amount pending and a large log is never one block.
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  while (offset_ < size) {
    std::string chunk(static_cast<size_t>(std::min(size - offset_, kPiece)), '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<size_t>(in.gcount()));
    if (chunk.empty()) break;  // the file shrank while it was read
    offset_ += chunk.size();
    partial_ += chunk;
    size_t start = 0;
    // With {"a":1}, a newline and {"b" in partial_, one line is handed out and {"b" stays until
    // the rest of it arrives.
    for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
      const std::string text = partial_.substr(start, end - start);
      start = end + 1;
      if (text.empty()) continue;
      // The false turns exceptions off: text that is not JSON gives a discarded value, which the
      // next line replaces by the text itself as a JSON string.
      nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
      lines.push_back(line.is_discarded() ? nlohmann::json(text) : std::move(line));
    }
    partial_.erase(0, start);
  }
  return lines;
}

std::string SummarizeHostLine(const nlohmann::json& line) {
  if (!line.is_object()) return line.is_string() ? line.get<std::string>() : line.dump();
  const std::string event = Field(line, "event");
  if (event == "announce") {
    std::string what = "announcement 0x4522 (" + Field(line, "wParam") + ", " + Field(line, "lParam") + ")";
    if (Field(line, "transport") == "files") {
      what += ": shared files";
    } else if (Has(line, "generation")) {
      what += ": queue pair " + Field(line, "generation") + (Flag(line, "reused") ? " (reused)" : "");
    }
    // A missing "answer" reads as refused. Generation 2 with reused and answer both true ends in
    // ": queue pair 2 (reused), accepted".
    what += Flag(line, "answer") ? ", accepted" : ", refused";
    if (Has(line, "problem")) what += " (" + Field(line, "problem") + ")";
    return what;
  }
  if (event == "request") {
    return "request " + Where(line) + ": " + Quoted(line) + " (" + Field(line, "hex") + ")" +
           (Has(line, "problem") ? " - " + Field(line, "problem") : "");
  }
  if (event == "reply") {
    std::string what = "reply: " + Quoted(line);
    const std::string action = Has(line, "action") ? Field(line, "action") : "default";
    if (action != "default") what += " (script: " + action + ")";
    if (line.value("late", false)) {
      what += " - late, after " + line.value("waitedMs", nlohmann::json()).dump() +
              " ms: the caller had given up";
    }
    return what;
  }
  if (event == "no-reply" || event == "die") return "no reply (script: " + Field(line, "action") + ")";
  if (event == "window") {
    return Field(line, "message") == "show" ? "ShowWindow " + Field(line, "command") : "SetForegroundWindow";
  }
  if (event == "ready") return "started, process " + Field(line, "pid");
  if (event == "exit") return "exits (" + Field(line, "reason") + ")";
  if (event == "error") return "error: " + Field(line, "what") + " (" + Field(line, "error") + ")";
  nlohmann::json rest = line;
  // The line is an object here, since anything else returned at the top, so erasing by key is
  // valid, and an absent key is simply ignored.
  rest.erase("time");
  rest.erase("elapsedMs");
  return rest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvix::tools
