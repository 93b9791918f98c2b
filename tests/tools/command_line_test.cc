// The Windows command line that starts another program: each argument must
// come back out of the C runtime's split exactly as it went in. The split
// below follows the documented rules (and is checked against their
// documented examples first), so quoting faults show up on every system.
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvix::tools {
namespace {

// The Microsoft C runtime's split of the arguments after the program name.
std::vector<std::string> SplitLikeTheRuntime(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument.push_back('"');  // "" inside quotes
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) argument.push_back(line[i++]);
      }
    }
    out.push_back(std::move(argument));
  }
}

TEST(WindowsCommandLineTest, TheReferenceSplitReadsTheDocumentedExamples) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(a\\\b d"e f"g h)", {"a\\\\\\b", "de fg", "h"}},
      {R"(a\\\"b c d)", {"a\\\"b", "c", "d"}},
      {R"(a\\\\"b c" d e)", {"a\\\\b c", "d", "e"}},
      {R"(a"b"" c d)", {"ab\" c d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitLikeTheRuntime(c.line), c.arguments);
  }
}

TEST(WindowsCommandLineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\path\\to\\orvix-host.exe", "C:\\path\\to\\orvix-host.exe"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteWindowsArgument(c.argument), c.quoted);
  }
}

TEST(WindowsCommandLineTest, EveryArgumentComesBackAsItWent) {
  const std::vector<std::string> arguments = {
      "orvixctl.exe", "--json", "", " ", "two words", "trailing\\", "trailing space\\", "\\\\server\\share\\",
      "\"", "\\\"", "a\"b\"c", "back\\\\\"slash", "\\", "end\\\\", "with\ttab", "new\nline", "Pla\xC3\xA7" "a",
      "--host-log=C:\\users\\x y\\host.log"};
  const std::string line = WindowsCommandLine(arguments);
  EXPECT_EQ(SplitLikeTheRuntime(line), arguments) << line;
  // One argument at a time too, so a fault cannot hide behind a neighbour.
  for (const std::string& argument : arguments) {
    EXPECT_EQ(SplitLikeTheRuntime(WindowsCommandLine({"x", argument})), (std::vector<std::string>{"x", argument}))
        << argument;
  }
}

}  // namespace
}  // namespace orvix::tools
