// One orvixctl invocation: the calls run in order in this process, where
// the library keeps its connection, and each is printed with its status and
// that status's meaning (or as one JSON object per line).
//
// Implicit connection: before the first call that relies on a recorded host
// window (show, minimize and every command but `street -A`), the session
// calls OrvixPort_Init, as a caller of the library does, unless an earlier
// call of the invocation already connected: `init` (whatever it returned),
// or `isopen` or `getstring` returning 0. The inserted call is printed
// and marked implicit. Off with `implicitInit = false`.
//
// Failure: by default the session stops at the first call whose status is
// not 0 (a failed implicit init stops it before the call that needed it);
// with keepGoing it runs every call. The exit code is 0 only when every
// call that ran returned status 0 (OrvixPort_Version's 4 is no status).
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_SESSION_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_SESSION_H_

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/call_runner.h"
#include "tools/orvixctl/export_table.h"
#include "tools/orvixctl/host_log_follower.h"

namespace orvix::tools {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitCallFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSetup = 3;

struct SessionOptions {
  bool json = false;
  bool keepGoing = false;
  bool implicitInit = true;
  // Finds why a connection could not be set up (OrvixPort_Init, or
  // OrvixPort_GetString connecting by itself, returned status): one line
  // naming the cause and its remedy, printed on `errors` and given as the
  // call's "cause". Empty result or no function: nothing is added.
  std::function<std::string(int status, double elapsedMs)> explainConnect;
  // Whether a host window lives on the device now, found without the
  // library (no function, or nullopt: unknown); it tells a host that
  // refused a request from one that has gone.
  std::function<std::optional<bool>()> hostWindowAlive;
};

class Session {
 public:
  // `hostLog` (may be null): its new lines are shown with each call.
  // `errors` (may be null: none) receives the explanations of failed
  // connections.
  Session(const ExportTable& exports, SessionOptions options, std::FILE* out, HostLogFollower* hostLog = nullptr,
          std::FILE* errors = nullptr)
      : exports_(exports), options_(std::move(options)), out_(out), hostLog_(hostLog), errors_(errors) {}

  // Runs the calls in order; false once the session has stopped (a call
  // failed and keepGoing is off), after which nothing more runs.
  bool Run(const std::vector<Call>& calls);

  bool stopped() const { return stopped_; }
  // After the last call: the host's lines logged since, under the calls
  // they belong to (a late reply), waiting a moment when the last call
  // timed out.
  void Finish();
  bool json() const { return options_.json; }
  // Counts a failure that is no call's (a wait that ran out), stopping the
  // session as a failed call would.
  void Fail() {
    failed_ = true;
    if (!options_.keepGoing) stopped_ = true;
  }
  // Lets an interactive session go on after a failure; the exit code still
  // tells of it.
  void Resume() { stopped_ = false; }
  int ExitCode() const { return failed_ ? kExitCallFailed : kExitSuccess; }

 private:
  bool RunOne(const Call& call);
  void Explain(CallResult& result);
  void Print(const Call& call, const CallResult& result);
  struct EarlierLine {
    size_t call;  // index into shownCalls_
    nlohmann::json line;
  };
  // Reads the host's new lines: those of a queue pair an earlier call used
  // go to `earlier`, the rest to `current` (belongsToNew: the call just
  // made; else only the lines of known pairs are kept, all as earlier).
  void SortHostLines(std::vector<nlohmann::json>& current, std::vector<EarlierLine>& earlier, bool belongsToNew);
  void PrintEarlier(const std::vector<EarlierLine>& earlier);

  static constexpr int kLateReplySettleMs = 300;
  struct ShownCall {
    std::string exportName;
    std::string shown;
  };
  std::vector<ShownCall> shownCalls_;
  std::map<int64_t, size_t> generationCall_;  // queue pair -> the call that used it first
  bool lastTimedOut_ = false;

  const ExportTable& exports_;
  SessionOptions options_;
  std::FILE* out_;
  HostLogFollower* hostLog_;
  std::FILE* errors_;
  // Whether the library of this process has a host window recorded, as far
  // as the calls' results tell: it tells the two causes of a 12 apart.
  bool windowRecorded_ = false;
  bool connected_ = false;  // a call of this invocation set the connection up
  bool failed_ = false;
  bool stopped_ = false;
};

// The meaning shown for a call's status: the session's own, else the
// status's text for the export that returned it (orvixport/status.h).
std::string StatusMeaning(const CallResult& result);

// What is printed for one call (no final line feed), in text or JSON form:
// text is the call's line, a "text:" line for a returned text and a
// "host:" line for each host log line; JSON is one object, the host's lines
// in its "host" array. A line of a queue pair that an earlier call used (a
// reply that left after that call's time-out) is shown for that call:
// "host, for CALL above: ..." before the next call's line, or a
// {"hostLate": [{"callIndex", "call", "line"}]} object.
std::string FormatResult(const Call& call, const CallResult& result, bool json,
                         const std::vector<nlohmann::json>& hostLines = {});

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_SESSION_H_
