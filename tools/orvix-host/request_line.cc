/*
 * Checks letter, bar and line feed in that order, so problem names the first rule broken, and sets
 * the payload just for a line that passes.
 */
#include "tools/orvix-host/request_line.h"

namespace orvix::tools {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

RequestLine ParseRequestLine(std::string_view bytes) {
  RequestLine line;
  if (bytes.empty()) {
    line.problem = "empty request";
    return line;
  }
  line.command = bytes.front();
  if (!IsAsciiLetter(line.command)) {
    line.problem = "the request does not start with a command letter";
  } else if (bytes.size() < 2 || bytes[1] != '|') {
    line.problem = "no \"|\" after the command letter";
  } else if (bytes.size() < 3 || bytes.back() != '\n') {
    line.problem = "the request does not end with a line feed";
  } else {
    line.wellFormed = true;
    // "F|0\n" has four bytes, so one byte is taken from index 2: "0". "F|\n" gives an empty
    // payload.
    line.payload.assign(bytes.substr(2, bytes.size() - 3));
  }
  return line;
}

}  // namespace orvix::tools
