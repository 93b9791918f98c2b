#include "tools/orvixctl/host_log_follower.h"

#include <cstdio>
#include <fstream>

#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/call_runner.h"

namespace orvix::tools {
namespace {

std::string Quoted(const nlohmann::json& line) {
  TextArg text;
  text.bytes = line.value("text", std::string());
  return ShowText(text, false);
}

std::string Where(const nlohmann::json& line) {
  if (line.value("transport", "") == "files") return "over the shared files";
  if (line.contains("generation")) return "on queue pair " + line["generation"].dump();
  return "";
}

}  // namespace

HostLogFollower::HostLogFollower(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  if (in) offset_ = static_cast<uint64_t>(in.tellg());
}

std::vector<nlohmann::json> HostLogFollower::NewLines() {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return lines;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  if (size < offset_) offset_ = 0;  // a new log replaced the old one
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk(static_cast<size_t>(size - offset_), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
    const std::string text = partial_.substr(start, end - start);
    start = end + 1;
    if (text.empty()) continue;
    nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    lines.push_back(line.is_discarded() ? nlohmann::json(text) : std::move(line));
  }
  partial_.erase(0, start);
  return lines;
}

std::string SummarizeHostLine(const nlohmann::json& line) {
  if (!line.is_object()) return line.is_string() ? line.get<std::string>() : line.dump();
  const std::string event = line.value("event", "");
  if (event == "announce") {
    std::string what = "announcement 0x4522 (" + line.value("wParam", nlohmann::json()).dump() + ", " +
                       line.value("lParam", nlohmann::json()).dump() + ")";
    if (line.value("transport", "") == "files") {
      what += ": shared files";
    } else if (line.contains("generation")) {
      what += std::string(": queue pair ") + line["generation"].dump() +
              (line.value("reused", false) ? " (reused)" : "");
    }
    what += line.value("answer", 0) != 0 ? ", accepted" : ", refused";
    if (line.contains("problem")) what += " (" + line.value("problem", "") + ")";
    return what;
  }
  if (event == "request") {
    return "request " + Where(line) + ": " + Quoted(line) + " (" + line.value("hex", "") + ")" +
           (line.contains("problem") ? " - " + line.value("problem", "") : "");
  }
  if (event == "reply") {
    std::string what = "reply: " + Quoted(line);
    if (line.value("action", "default") != "default") what += " (script: " + line.value("action", "") + ")";
    return what;
  }
  if (event == "no-reply" || event == "die") {
    return "no reply (script: " + line.value("action", "") + ")";
  }
  if (event == "window") {
    return line.value("message", "") == "show" ? "ShowWindow " + line.value("command", nlohmann::json()).dump()
                                               : "SetForegroundWindow";
  }
  if (event == "ready") return "started, process " + line.value("pid", nlohmann::json()).dump();
  if (event == "exit") return "exits (" + line.value("reason", "") + ")";
  if (event == "error") return "error: " + line.value("what", "") + " (" + line.value("error", nlohmann::json()).dump() + ")";
  nlohmann::json rest = line;
  rest.erase("time");
  rest.erase("elapsedMs");
  return rest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvix::tools
