// The requests a host received, as a stable text to keep in a golden file
// and compare: one request per line, its bytes exactly (escaped where they
// are not printable), nothing that changes from run to run (no times,
// process ids or queue generations).
//
// Each line is the request's bytes with "\\" for a backslash, "\n", "\r"
// and "\t" for those bytes, "\xHH" for every other byte below 0x20, 0x7f
// and any byte that is not part of valid UTF-8; printable ASCII and valid
// UTF-8 stay as they are. So `D|/maps/madrid.map` and a line feed is
// `D|/maps/madrid.map\n`. A handshake (F|0) that repeats the one right
// before it counts once: the library sends it again when its read timed
// out, which a loaded machine may make happen or not.
#ifndef ORVIXPORT_TOOLS_COMMON_REQUEST_TRANSCRIPT_H_
#define ORVIXPORT_TOOLS_COMMON_REQUEST_TRANSCRIPT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::tools {

// One request's bytes as a transcript line.
std::string EscapeRequest(std::string_view bytes);

// The transcript of requests in the order received.
std::vector<std::string> RequestTranscript(const std::vector<std::string>& requests);

// The request bytes of a host log (JSON lines): each "request" event's
// "hex", in order. Lines that are not JSON objects, and fields that are not
// what they should be, are skipped.
std::vector<std::string> RequestsOfLog(std::string_view logText);

// Bytes from lower- or upper-case hex; nullopt for an odd length or a
// character that is not a hex digit.
std::optional<std::string> FromHex(std::string_view hex);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_REQUEST_TRANSCRIPT_H_
