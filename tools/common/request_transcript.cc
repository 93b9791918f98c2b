/*
 * Turns a host log into request bytes, and request bytes into printable lines. RequestsOfLog picks
 * the request events out of the log and decodes their hex with FromHex; RequestTranscript takes
 * such byte strings, drops repeated handshakes and passes the rest through EscapeRequest. No state
 * is kept between calls.
 */
#include "tools/common/request_transcript.h"

#include <nlohmann/json.hpp>

#include "platform/strict_utf.h"

namespace orvix::tools {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EscapeRequest(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else if (const size_t length = c >= 0x80 ? platform::Utf8SequenceAt(bytes.substr(i)) : 0; length != 0) {
      // The sequence is copied whole and i moves past it here, so the ++i below must be skipped.
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    } else {
      // High nibble first: byte 0x1f takes digits[1] and digits[15] and becomes \x1f.
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
    ++i;
  }
  return out;
}

std::vector<std::string> RequestTranscript(const std::vector<std::string>& requests) {
  static constexpr std::string_view kHandshake = "F|0\n";
  std::vector<std::string> lines;
  for (size_t i = 0; i < requests.size(); ++i) {
    // Compares with the previous request, so three handshakes in a row leave one line, while a
    // handshake after another request is kept.
    if (i > 0 && requests[i] == kHandshake && requests[i - 1] == kHandshake) continue;
    lines.push_back(EscapeRequest(requests[i]));
  }
  return lines;
}

std::vector<std::string> RequestsOfLog(std::string_view logText) {
  std::vector<std::string> requests;
  size_t start = 0;
  while (start < logText.size()) {
    size_t end = logText.find('\n', start);
    if (end == std::string_view::npos) end = logText.size();
    // With exceptions off, bad JSON gives a discarded value, which the is_object test drops.
    const nlohmann::json line = nlohmann::json::parse(logText.substr(start, end - start), nullptr, false);
    // Moved on before the checks, so that every continue still advances. After a last line without
    // a line feed, start is size + 1 and the loop ends.
    start = end + 1;
    if (!line.is_object()) continue;
    const auto event = line.find("event");
    const auto hex = line.find("hex");
    if (event == line.end() || !event->is_string() || *event != "request") continue;
    if (hex == line.end() || !hex->is_string()) continue;
    if (auto bytes = FromHex(hex->get<std::string>())) requests.push_back(std::move(*bytes));
  }
  return requests;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

}  // namespace orvix::tools
