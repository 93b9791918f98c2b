#include "tools/common/request_transcript.h"

#include <nlohmann/json.hpp>

namespace orvix::tools {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence of two or more bytes at `i`, 0
// when there is none.
size_t Utf8SequenceAt(std::string_view bytes, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = b(i);
  size_t length = 0;
  uint32_t minimum = 0, value = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, minimum = 0x80, value = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, minimum = 0x800, value = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xc0u) != 0x80u) return 0;
    value = (value << 6) | (b(i + k) & 0x3fu);
  }
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  return length;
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
    } else if (const size_t length = c >= 0x80 ? Utf8SequenceAt(bytes, i) : 0; length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    } else {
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
    const nlohmann::json line = nlohmann::json::parse(logText.substr(start, end - start), nullptr, false);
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
