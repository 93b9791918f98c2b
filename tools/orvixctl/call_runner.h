// Performs one parsed call through the export table and describes it: the
// C call as a caller would write it, its result, and for the text query
// and the street the text that came back.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_CALL_RUNNER_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_CALL_RUNNER_H_

#include <optional>
#include <string>

#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/export_table.h"

namespace orvix::tools {

struct CallResult {
  std::string exportName;  // "OrvixPort_GotoA"
  std::string shown;       // OrvixPort_GotoA(41.38, 2.17, "Home")
  int result = 0;
  bool isStatus = true;  // false only for OrvixPort_Version
  // The text query's answer (bytes) or the street reply (UTF-16 as UTF-8),
  // when the call hands one back; the street's is there whatever the status.
  std::optional<std::string> text;
  std::optional<std::u16string> units;  // the street reply's UTF-16 units, exactly
  double elapsedMs = 0;                 // how long the export took
  // What orvixctl knows beyond the status: the meaning when the session
  // can tell which of a status's causes it was (empty: the status's text
  // for the call), and a failed call's cause with its remedy (empty: none).
  std::string meaning;
  std::string cause;
  bool succeeded() const { return !isStatus || result == 0; }
};

// Buffers handed to the library are larger than it may write; the street's
// output has room for the 1001 units the library needs and more.
CallResult RunCall(const ExportTable& exports, const Call& call);

// A text as C source would show it: "Pla\u00e7a" for UTF-16 forms (u"..."),
// bytes for narrow ones, NULL for a null pointer.
std::string ShowText(const TextArg& text, bool wide);

// The shortest form that reads back as the same double: 41.38, -2.5, 1e+300.
std::string ShowNumber(double value);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_CALL_RUNNER_H_
