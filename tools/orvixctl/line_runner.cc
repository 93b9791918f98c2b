/*
 * Takes lines one at a time from a source and carries each out, either as a line command handled
 * here or as calls parsed and passed to the session. RunLine's result steers the loop in Run: true
 * goes on to the next line, false ends the lines. Bad lines are counted here, while failed calls
 * and a wait that ran out are recorded in the session, so a caller has to look at both.
 */
#include "tools/orvixctl/line_runner.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/common/number_text.h"

namespace orvix::tools {
namespace {

constexpr int kLongestSleepMs = 600000;
constexpr int kDefaultWaitClosedMs = 10000;
constexpr int kWaitStepMs = 50;

// Refuses text that is not a number, a negative value and anything above ten minutes, so callers
// need only test for nullopt.
std::optional<int> Milliseconds(const std::string& word) {
  const auto value = ParseInt32(word);
  if (!value || *value < 0 || *value > kLongestSleepMs) return std::nullopt;
  return *value;
}

}  // namespace

void LineRunner::Sleep(int ms) {
  if (options_.sleep) {
    options_.sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// The result is meant to be returned by RunLine as it is: true goes on after the report, false
// ends the lines and makes Run return false.
bool LineRunner::Bad(const std::string& what) {
  ++badLines_;
  std::fprintf(errors_, "orvixctl: %s line %d: %s\n", options_.name.c_str(), lineNumber_, what.c_str());
  std::fflush(errors_);
  if (options_.interactive || options_.keepGoing) return true;
  stoppedByBadLine_ = true;
  return false;
}

bool LineRunner::WaitClosed(int timeoutMs) {
  int waited = 0;
  // OrvixPort_IsOpen looks for the window afresh each time.
  bool gone = exports_.IsOpen() != 0;
  while (!gone && waited < timeoutMs) {
    Sleep(kWaitStepMs);
    // Counts the sleeps asked for, not the time spent in IsOpen. The total moves in whole steps: a
    // timeout of 120 looks at 0, 50, 100 and 150 and reports 150.
    waited += kWaitStepMs;
    gone = exports_.IsOpen() != 0;
  }
  std::string line;
  if (session_.json()) {
    line = nlohmann::json{{"wait", "closed"}, {"gone", gone}, {"waitedMs", waited}}.dump();
  } else {
    line = gone ? "wait-closed: the host window has gone (" + std::to_string(waited) + " ms)"
                : "wait-closed: the host window is still there after " + std::to_string(waited) + " ms";
  }
  std::fputs((line + "\n").c_str(), out_);
  std::fflush(out_);
  return gone;
}

bool LineRunner::RunLine(const std::string& line) {
  std::string error;
  const auto words = SplitWords(line, &error);
  if (!words) return Bad(error);
  if (words->empty()) return true;
  const std::string& first = (*words)[0];
  // Ends the lines without marking a bad one, so Run still returns true.
  if (first == "quit" || first == "exit") return false;
  if (first == "help") {
    if (words->size() == 1) {
      std::fputs(options_.callList.c_str(), out_);
    } else {
      bool narrow = false;
      const CallInfo* info = words->size() == 2 ? FindCall((*words)[1], &narrow) : nullptr;
      if (info == nullptr) return Bad("help: " + (words->size() == 2 ? "\"" + (*words)[1] + "\" is not a call" : std::string("takes one CALL")));
      std::fputs(CallHelp(*info).c_str(), out_);
    }
    std::fflush(out_);
    return true;
  }
  if (first == "sleep") {
    const auto ms = words->size() == 2 ? Milliseconds((*words)[1]) : std::nullopt;
    if (!ms) return Bad("usage: sleep MS (0 to 600000)");
    Sleep(*ms);
    return true;
  }
  if (first == "wait-closed") {
    const auto ms = words->size() == 1 ? std::optional<int>(kDefaultWaitClosedMs)
                    : words->size() == 2 ? Milliseconds((*words)[1])
                                         : std::nullopt;
    if (!ms) return Bad("usage: wait-closed [MS] (0 to 600000)");
    if (!WaitClosed(*ms)) session_.Fail();
    return options_.interactive || !session_.stopped();
  }
  const ParseOutcome calls = ParseCalls(*words, options_.parse);
  if (!calls.help.empty()) {
    std::fputs(calls.help.c_str(), out_);
    std::fflush(out_);
    return true;
  }
  // Tested before anything runs, so one bad word keeps the whole line's calls from running, those
  // before it included.
  if (!calls.error.empty()) return Bad(calls.error);
  session_.Run(calls.calls);
  // Clears the way for the next prompt line after a failed call; in a batch the session stays
  // stopped and the lines end.
  if (options_.interactive) session_.Resume();
  return !session_.stopped();
}

bool LineRunner::Run(const LineSource& next) {
  while (const std::optional<std::string> line = next()) {
    // Counted before the line runs, so the first line is 1 in Bad's messages; blank lines count
    // too.
    ++lineNumber_;
    if (!RunLine(*line)) break;
  }
  return !stoppedByBadLine_;
}

}  // namespace orvix::tools
