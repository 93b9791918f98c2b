/*
 * Feeds raw request bytes to ParseRequestLine and checks the command byte, the payload and, for a
 * malformed line, a fragment of the problem text, with one loop running the whole table.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/orvix-host/request_line.h"

namespace orvix::tools {
namespace {

TEST(ParseRequestLine, SplitsCommandAndPayloadAndNamesWhatIsWrong) {
  struct Case {
    const char* name;
    std::string bytes;
    bool wellFormed;
    char command;
    std::string payload;
    std::string problemPart;
  };
  // The first separator ends the command and the last line feed ends the line, so
  // "T|1|a\nb|c|0|5\n" keeps its inner ones in the payload. A malformed row still reports its
  // first byte as command, or 0 when there is none, with an empty payload.
  const Case cases[] = {
      {"handshake", "F|0\n", true, 'F', "0", ""},
      {"empty payload", "D|\n", true, 'D', "", ""},
      {"payload with separators and a line feed", "T|1|a\nb|c|0|5\n", true, 'T', "1|a\nb|c|0|5", ""},
      {"payload with a zero byte", std::string("E|a\0b\n", 6), true, 'E', std::string("a\0b", 3), ""},
      {"no bytes", "", false, 0, "", "empty"},
      {"no command (the library's line without one)", "0\n", false, '0', "", "command letter"},
      {"letter without separator", "F0\n", false, 'F', "", "\"|\""},
      {"letter alone", "F", false, 'F', "", "\"|\""},
      {"no line feed", "F|0", false, 'F', "", "line feed"},
      {"separator then end", "F|", false, 'F', "", "line feed"},
      {"binary start", "\xff|0\n", false, '\xff', "", "command letter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestLine line = ParseRequestLine(c.bytes);
    EXPECT_EQ(line.wellFormed, c.wellFormed);
    EXPECT_EQ(line.command, c.command);
    EXPECT_EQ(line.payload, c.payload);
    if (c.wellFormed) {
      EXPECT_TRUE(line.problem.empty());
    } else {
      EXPECT_NE(line.problem.find(c.problemPart), std::string::npos) << line.problem;
    }
  }
}

}  // namespace
}  // namespace orvix::tools
