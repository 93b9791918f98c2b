// orvixctl's lines: a batch file, standard input, or the interactive
// prompt. Each line holds calls (several may follow one another) or one of
// the line commands:
//
//   help [CALL]       the calls, or one call's usage
//   sleep MS          waits MS milliseconds (0 to 600000)
//   wait-closed [MS]  waits up to MS (default 10000) until the host window
//                     has gone, after a close; a failure when it has not
//   quit, exit        ends the lines
//
// A bad line (an open quote, a word that is no call, a bad argument) is
// reported with its line number and runs nothing. Without keepGoing a batch
// stops there (exit 2); with keepGoing, or interactively, the lines go on
// with the same connection, and an interactive session also goes on after
// a call that failed.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_LINE_RUNNER_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_LINE_RUNNER_H_

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/export_table.h"
#include "tools/orvixctl/session.h"

namespace orvix::tools {

// Where the lines come from: the next line, or nullopt at the end (or on a
// read error, which the caller reports).
using LineSource = std::function<std::optional<std::string>()>;

struct LineOptions {
  std::string name = "-";   // shown before the line number
  bool interactive = false;
  bool keepGoing = false;
  ParseOptions parse;
  std::string callList;     // what `help` alone prints
  // The time to wait in sleep and wait-closed (tests pass a clock of their
  // own); default: real sleeping.
  std::function<void(int ms)> sleep;
};

class LineRunner {
 public:
  LineRunner(Session& session, const ExportTable& exports, LineOptions options, std::FILE* out, std::FILE* errors)
      : session_(session), exports_(exports), options_(std::move(options)), out_(out), errors_(errors) {}

  // Runs every line; false when a bad line stopped them.
  bool Run(const LineSource& next);

  bool hadBadLine() const { return badLines_ > 0; }
  int lineNumber() const { return lineNumber_; }

 private:
  // false: the lines end (quit, or a stop).
  bool RunLine(const std::string& line);
  bool Bad(const std::string& what);
  bool WaitClosed(int timeoutMs);
  void Sleep(int ms);

  Session& session_;
  const ExportTable& exports_;
  LineOptions options_;
  std::FILE* out_;
  std::FILE* errors_;
  int lineNumber_ = 0;
  int badLines_ = 0;
  bool stoppedByBadLine_ = false;
};

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_LINE_RUNNER_H_
