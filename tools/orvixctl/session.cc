#include "tools/orvixctl/session.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/common/status_text.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {
namespace {

nlohmann::json ArgumentJson(const ArgValue& value, bool wide) {
  switch (value.kind) {
    case ArgKind::kNumber: return value.number;
    case ArgKind::kInteger: return value.integer;
    case ArgKind::kText:
      if (value.text.null) return nullptr;
      return wide ? Utf16ToUtf8(value.text.units) : value.text.bytes;
  }
  return nullptr;
}

}  // namespace

std::string FormatResult(const Call& call, const CallResult& result, bool json,
                         const std::vector<nlohmann::json>& hostLines) {
  if (json) {
    const bool wide = !call.narrow && call.info->id != CallId::kGetString;
    nlohmann::json line = {{"call", result.exportName}, {"narrow", call.narrow}, {"implicit", call.implicit}};
    nlohmann::json args = nlohmann::json::array();
    for (const ArgValue& value : call.args) args.push_back(ArgumentJson(value, wide));
    line["arguments"] = args;
    line["result"] = result.result;
    if (result.isStatus) {
      line["status"] = result.result;
      line["meaning"] = std::string(StatusMeaning(result.result));
    }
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
    line["elapsedMs"] = static_cast<int64_t>(result.elapsedMs + 0.5);
    if (!hostLines.empty()) line["host"] = hostLines;
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string out = call.implicit ? "(implicit) " : "";
  out += result.shown + " = " + std::to_string(result.result);
  if (result.isStatus) {
    out += "  " + std::string(StatusMeaning(result.result));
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

void Session::Print(const Call& call, const CallResult& result) {
  const std::vector<nlohmann::json> hostLines = hostLog_ != nullptr ? hostLog_->NewLines() : std::vector<nlohmann::json>{};
  const std::string line = FormatResult(call, result, options_.json, hostLines) + "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

bool Session::RunOne(const Call& call) {
  const CallResult result = RunCall(exports_, call);
  Print(call, result);
  switch (call.info->id) {
    case CallId::kInit: connected_ = true; break;
    case CallId::kIsOpen:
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
    if (stopped_) return false;
    const Connection needs = call.narrow ? call.info->narrowConnection : call.info->wideConnection;
    if (needs == Connection::kNeeded && !connected_ && options_.implicitInit) {
      if (!RunOne(ImplicitInit())) return false;
    }
    if (!RunOne(call)) return false;
  }
  return !stopped_;
}

}  // namespace orvix::tools
