// orvixctl's calls: one per export pair of the library (a UTF-16 form and,
// where there is one, its narrow form, chosen with -A/--narrow), with the
// arguments of the export in their order, and what the call needs of the
// connection.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_CALL_TABLE_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_CALL_TABLE_H_

#include <span>
#include <string_view>
#include <vector>

namespace orvix::tools {

enum class CallId {
  kVersion,
  kInit,
  kGetString,
  kIsOpen,
  kShow,
  kMinimize,
  kCloseOrvix,
  kCobertura,
  kPositionStreet,
  kMessageBox,
  kOpenFile,
  kNewWaypoint,
  kDeleteWaypoint,
  kCenterCoordinate,
  kExecCommand,
  kGoto,
  kNewPointNmea,
  kGotoRuta,
  kModGpsIni,
};

enum class ArgKind {
  kText,     // UTF-16 for the plain form, bytes for the narrow form
  kNumber,   // a C double
  kInteger,  // a 32-bit signed integer
};

struct ArgInfo {
  std::string_view name;  // as shown in help: "LATITUDE"
  ArgKind kind;
};

// What a call needs of the connection that lives in orvixctl's process.
enum class Connection {
  kNone,      // works without one (version, isopen, street -A)
  kOpens,     // init: sets it up
  kConnects,  // getstring: the library connects first by itself
  kNeeded,    // relies on a recorded host window
};

struct CallInfo {
  CallId id;
  std::string_view name;                  // the call's word: "goto"
  std::vector<std::string_view> aliases;  // further words, compared without regard to case
  std::string_view wideExport;            // "OrvixPort_Goto"
  std::string_view narrowExport;          // "OrvixPort_GotoA"; empty: no narrow form
  std::vector<ArgInfo> args;              // positional arguments, in the export's order
  Connection wideConnection;
  Connection narrowConnection;
  std::string_view summary;
};

std::span<const CallInfo> CallTable();

// The call of this word (its name, an alias, or an export's name with or
// without the OrvixPort_ prefix, in any case); null for none. A word that
// names a narrow export sets *narrow.
const CallInfo* FindCall(std::string_view word, bool* narrow);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_CALL_TABLE_H_
