/*
 * Runs parsed calls one after another against the export table and reports each as text or as a
 * JSON line. Run inserts the implicit init where a call needs it, and RunOne takes every call
 * through the same steps: execute, Explain, Print, then update the connection and failure flags.
 * Explain comes before Print because it fills in the meaning and cause that Print shows. Print
 * numbers the call in shownCalls_, and SortHostLines uses these numbers to tie host log lines to
 * the call whose queue pair they name. Finish collects the stragglers after the last call.
 */
#include "tools/orvixctl/session.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>
#include <orvixport/status.h>

#include "tools/common/utf_convert.h"

namespace orvix::tools {
namespace {

nlohmann::json ArgumentJson(const ArgValue& value, bool wide) {
  switch (value.kind) {
    case ArgKind::kNumber: return value.number;
    case ArgKind::kInteger: return value.integer;
    case ArgKind::kText:
      if (value.text.null) return nullptr;
      // Narrow bytes go in unchecked; those that are not UTF-8 are replaced when FormatResult
      // dumps the object, so only the hex form is exact.
      return wide ? Utf16ToUtf8(value.text.units) : value.text.bytes;
  }
  return nullptr;
}

// A text argument exactly as the export receives it: its bytes (narrow
// forms, two digits each) or its UTF-16 units (four digits each), lone
// surrogates and bytes that are not UTF-8 included; other arguments as in
// "arguments".
nlohmann::json ArgumentHex(const ArgValue& value, bool wide) {
  if (value.kind != ArgKind::kText) return ArgumentJson(value, wide);
  if (value.text.null) return nullptr;
  if (!wide) return ToHex(value.text.bytes);
  std::string hex;
  char unit[8];
  for (char16_t u : value.text.units) {
    // A unit is at most ffff, so four digits and the terminator fit in the buffer; U+00E9 gives
    // 00e9.
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(u));
    hex += unit;
  }
  return hex;
}

}  // namespace

std::string StatusMeaning(const CallResult& result) {
  if (!result.meaning.empty()) return result.meaning;
  return orvixport_status_text(result.result, result.exportName.c_str());
}

std::string FormatResult(const Call& call, const CallResult& result, bool json,
                         const std::vector<nlohmann::json>& hostLines) {
  if (json) {
    // The text arguments of kGetString are taken from their bytes even when the call is not marked
    // narrow.
    const bool wide = !call.narrow && call.info->id != CallId::kGetString;
    nlohmann::json line = {{"call", result.exportName}, {"narrow", call.narrow}, {"implicit", call.implicit}};
    nlohmann::json args = nlohmann::json::array();
    nlohmann::json argsHex = nlohmann::json::array();
    for (const ArgValue& value : call.args) {
      args.push_back(ArgumentJson(value, wide));
      argsHex.push_back(ArgumentHex(value, wide));
    }
    line["arguments"] = args;
    line["argumentsHex"] = argsHex;
    line["result"] = result.result;
    if (result.isStatus) {
      line["status"] = result.result;
      const char* name = orvixport_status_name(result.result);
      line["name"] = name != nullptr ? nlohmann::json(name) : nlohmann::json(nullptr);
      line["meaning"] = StatusMeaning(result);
    }
    if (!result.cause.empty()) line["cause"] = result.cause;
    if (result.text) {
      line["text"] = *result.text;
      line["textHex"] = ToHex(*result.text);
    }
    if (result.units) {
      std::string hex;
      char unit[8];
      for (char16_t u : *result.units) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(u));
        hex += unit;
      }
      line["unitsHex"] = hex;  // four digits per UTF-16 unit
    }
    // Adding a half rounds to the nearest millisecond: 12.4 becomes 12 and 12.5 becomes 13.
    line["elapsedMs"] = static_cast<int64_t>(result.elapsedMs + 0.5);
    if (!hostLines.empty()) line["host"] = hostLines;
    // An indent of -1 keeps the object on one line. The replace handler is needed because the
    // default one throws on text that is not valid UTF-8.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string out = call.implicit ? "(implicit) " : "";
  out += result.shown + " = " + std::to_string(result.result);
  if (result.isStatus) {
    // The name is left out for 0, so a success reads "= 0" followed directly by its meaning.
    const char* name = result.result != 0 ? orvixport_status_name(result.result) : nullptr;
    if (name != nullptr) out += std::string(" (") + name + ")";
    out += "  " + StatusMeaning(result);
  } else {
    out += "  the interface version";
  }
  if (result.text) {
    TextArg shown;
    shown.bytes = *result.text;
    out += "\n    text: " + ShowText(shown, false);
  }
  for (const nlohmann::json& hostLine : hostLines) out += "\n    host: " + SummarizeHostLine(hostLine);
  return out;
}

namespace {

// The queue pair a log line names, when it names one.
std::optional<int64_t> Generation(const nlohmann::json& line) {
  if (!line.is_object()) return std::nullopt;
  const auto found = line.find("generation");
  if (found == line.end() || !found->is_number_integer()) return std::nullopt;
  const auto transport = line.find("transport");
  // A generation under the "files" transport is not used as a key: such a line goes with the call
  // just made, or is dropped after the last one.
  if (transport != line.end() && transport->is_string() && transport->get<std::string>() == "files") return std::nullopt;
  return found->get<int64_t>();
}

}  // namespace

void Session::SortHostLines(std::vector<nlohmann::json>& current, std::vector<EarlierLine>& earlier,
                            bool belongsToNew) {
  if (hostLog_ == nullptr) return;
  std::vector<nlohmann::json> fresh = hostLog_->NewLines();
  if (const std::string problem = hostLog_->TakeProblem(); !problem.empty() && errors_ != nullptr) {
    std::fprintf(errors_, "orvixctl: %s\n", problem.c_str());
    std::fflush(errors_);
  }
  for (nlohmann::json& line : fresh) {
    const std::optional<int64_t> generation = Generation(line);
    if (generation) {
      const auto known = generationCall_.find(*generation);
      // With belongsToNew, the newest call has index size - 1. A pair first used by call 2 is
      // current while three calls are shown (2 + 1 == 3) and earlier once there are four. Without
      // belongsToNew every known pair counts as earlier.
      if (known != generationCall_.end() && (!belongsToNew || known->second + 1 != shownCalls_.size())) {
        earlier.push_back({known->second, std::move(line)});
        continue;
      }
      // The first call during which a pair turns up owns it from then on; emplacing nothing in
      // Finish leaves unknown pairs to be dropped below.
      if (known == generationCall_.end() && belongsToNew) generationCall_[*generation] = shownCalls_.size() - 1;
    }
    // After the last call only what names a call's pair is shown (not, say,
    // the host's exit).
    if (belongsToNew) current.push_back(std::move(line));
  }
}

void Session::PrintEarlier(const std::vector<EarlierLine>& earlier) {
  if (earlier.empty()) return;
  std::string text;
  if (options_.json) {
    nlohmann::json lines = nlohmann::json::array();
    for (const EarlierLine& line : earlier) {
      // callIndex counts from 0 and includes implicit calls, since they are printed through Print
      // too.
      lines.push_back({{"callIndex", line.call}, {"call", shownCalls_[line.call].exportName}, {"line", line.line}});
    }
    text = nlohmann::json{{"hostLate", lines}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    for (const EarlierLine& line : earlier) {
      text += "    host, for " + shownCalls_[line.call].shown + " above: " + SummarizeHostLine(line.line) + "\n";
    }
  }
  std::fwrite(text.data(), 1, text.size(), out_);
}

void Session::Print(const Call& call, const CallResult& result) {
  // This must come before SortHostLines, which takes the last entry as the call just made.
  shownCalls_.push_back({result.exportName, result.shown});
  std::vector<nlohmann::json> hostLines;
  std::vector<EarlierLine> earlier;
  SortHostLines(hostLines, earlier, true);
  // What belongs to an earlier call was logged before this call returned.
  PrintEarlier(earlier);
  const std::string line = FormatResult(call, result, options_.json, hostLines) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  lastTimedOut_ = result.isStatus && result.result == ORVIXPORT_NO_REPLY;
}

void Session::Finish() {
  if (hostLog_ == nullptr || shownCalls_.empty()) return;
  // A reply that leaves after the caller's time-out comes a moment later.
  if (lastTimedOut_) std::this_thread::sleep_for(std::chrono::milliseconds(kLateReplySettleMs));
  // Stays empty: with belongsToNew false nothing is added to the current lines.
  std::vector<nlohmann::json> none;
  std::vector<EarlierLine> earlier;
  SortHostLines(none, earlier, false);
  PrintEarlier(earlier);
  std::fflush(out_);
}

void Session::Explain(CallResult& result) {
  const int kind = orvixport_status_call_kind(result.exportName.c_str());
  const int status = result.result;
  if (status == ORVIXPORT_NOT_CONNECTED && (kind == ORVIXPORT_STATUS_CALL_COMMAND || kind == ORVIXPORT_STATUS_CALL_STREET)) {
    // The device is asked only when a window is recorded; an unknown answer leads to the wording
    // that names both possibilities.
    const std::optional<bool> alive =
        windowRecorded_ && options_.hostWindowAlive ? options_.hostWindowAlive() : std::nullopt;
    if (!windowRecorded_) {
      result.meaning = "no host window is recorded: OrvixPort_Init has not connected this process";
    } else if (alive && !*alive) {
      result.meaning = "the host window answered the announcement with 0: the host has gone (OrvixPort_Init starts "
                       "it again)";
    } else if (alive) {
      result.meaning = "the host window answered the announcement with 0: the host refused the request";
    } else {
      result.meaning = "the host window answered the announcement with 0: the host refused the request, or it has "
                       "gone (orvixctl device status tells)";
    }
  }
  // Settled before the switch below changes windowRecorded_. A query counts as connecting only
  // while no window is recorded.
  const bool connecting = kind == ORVIXPORT_STATUS_CALL_INIT || (kind == ORVIXPORT_STATUS_CALL_QUERY && !windowRecorded_);
  if (connecting && status != 0 && status != ORVIXPORT_INVALID_ARGUMENT && options_.explainConnect) {
    result.cause = options_.explainConnect(status, result.elapsedMs);
  }
  // What the library now has recorded.
  switch (kind) {
    // Success records the window. When connecting, ORVIXPORT_NO_HOST_AFTER_START clears it, while
    // a missing executable path or an invalid argument leaves it as it was. A failed query with a
    // window already recorded changes nothing either.
    case ORVIXPORT_STATUS_CALL_INIT:
    case ORVIXPORT_STATUS_CALL_QUERY:
      if (status == 0) {
        windowRecorded_ = true;
      } else if (connecting && status == ORVIXPORT_NO_HOST_AFTER_START) {
        windowRecorded_ = false;
      } else if (connecting && status != ORVIXPORT_NO_EXECUTABLE_PATH && status != ORVIXPORT_INVALID_ARGUMENT) {
        windowRecorded_ = true;  // found, and the handshake failed
      }
      break;
    case ORVIXPORT_STATUS_CALL_ISOPEN: windowRecorded_ = status == 0; break;
    default:
      if (result.exportName == "OrvixPort_CloseOrvix" && status == 0) windowRecorded_ = false;
      break;
  }
}

bool Session::RunOne(const Call& call) {
  CallResult result = RunCall(exports_, call);
  Explain(result);
  if (!result.cause.empty() && errors_ != nullptr) {
    std::fprintf(errors_, "orvixctl: %s\n", result.cause.c_str());
    std::fflush(errors_);
  }
  Print(call, result);
  switch (call.info->id) {
    // Set even when init failed, so that with keepGoing later calls do not each insert another
    // init.
    case CallId::kInit: connected_ = true; break;
    case CallId::kIsOpen:
    // A failing result does not take back a connection made earlier.
    case CallId::kGetString: connected_ = connected_ || result.result == 0; break;
    default: break;
  }
  if (!result.succeeded()) {
    failed_ = true;
    if (!options_.keepGoing) stopped_ = true;
  }
  return !stopped_;
}

bool Session::Run(const std::vector<Call>& calls) {
  for (const Call& call : calls) {
    // An earlier Run or a Fail may already have stopped the session.
    if (stopped_) return false;
    // The two forms of a call can differ in what they need, so the form in use decides.
    const Connection needs = call.narrow ? call.info->narrowConnection : call.info->wideConnection;
    if (needs == Connection::kNeeded && !connected_ && options_.implicitInit) {
      // If `show` comes first, init is run and printed before it; should init fail without
      // keepGoing, `show` is not run.
      if (!RunOne(ImplicitInit())) return false;
    }
    if (!RunOne(call)) return false;
  }
  return !stopped_;
}

}  // namespace orvix::tools
