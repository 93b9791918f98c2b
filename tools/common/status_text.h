// What each status code of the library means, in words: the one table the
// tools print from (it matches the status table of README.md).
//
// Promises: every int has a meaning; codes outside the table are described
// by their sign (a platform error number of a failed queue write, or the
// number the host sent after "B").
#ifndef ORVIXPORT_TOOLS_COMMON_STATUS_TEXT_H_
#define ORVIXPORT_TOOLS_COMMON_STATUS_TEXT_H_

#include <span>
#include <string_view>

namespace orvix::tools {

struct StatusText {
  int code;
  std::string_view meaning;
};

// The table's rows, in ascending order of code.
std::span<const StatusText> StatusTable();

// The meaning of one status code.
std::string_view StatusMeaning(int status);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_STATUS_TEXT_H_
