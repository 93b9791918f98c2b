// One request as the host receives it: the command letter, "|", the payload
// and a closing line feed. The payload is kept byte for byte (it may hold
// "|", commas and even line feeds: callers' texts are not escaped).
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_REQUEST_LINE_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_REQUEST_LINE_H_

#include <string>
#include <string_view>

namespace orvix::tools {

struct RequestLine {
  bool wellFormed = false;
  char command = 0;     // the first byte, also when the line is not well formed (0 for no bytes)
  std::string payload;  // between "|" and the final line feed
  std::string problem;  // why the line is not well formed
};

// A line is well formed when it has a command byte that is a letter, "|" as
// its second byte and a line feed as its last byte.
RequestLine ParseRequestLine(std::string_view bytes);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_REQUEST_LINE_H_
