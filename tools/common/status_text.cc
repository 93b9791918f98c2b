/*
 * Finds the words for a status number by scanning one constant table, and falls back on the sign
 * of the number when no row has it. StatusTable hands out the same rows that StatusMeaning
 * searches, so a listing and a lookup cannot disagree. The rows and their string literals last as
 * long as the program, so callers may keep the views.
 */
#include "tools/common/status_text.h"

#include <algorithm>

namespace orvix::tools {
namespace {

// Keep the rows in ascending order, which the header promises to users of StatusTable; the lookup
// does not depend on it. Each code needs a single row, since the first match wins.
constexpr StatusText kTable[] = {
    {0, "success"},
    {1, "no host window after starting the navigation application, or the start itself failed (OrvixPort_Init); "
        "always from OrvixPort_PositionStreetA, which sends nothing"},
    {2, "status reply shorter than 2 bytes (every command but OrvixPort_PositionStreet)"},
    {3, "empty reply to OrvixPort_GetString"},
    {4, "registry key missing, or value Path_EXE missing or longer than 200 bytes "
        "(99 characters and the terminating zero)"},
    {5, "request file cannot be created (shared-file transport)"},
    {6, "no host window recorded (OrvixPort_IsOpen, OrvixPort_Show, OrvixPort_Minimize); request file write failed "
        "(shared-file transport)"},
    {8, "status reply shorter than 2 bytes (OrvixPort_PositionStreet)"},
    {9, "reply letter not the expected one; reply file read failed (shared-file transport)"},
    {10, "reply to OrvixPort_GetString lacks the | separator; queue read failed for a reason other than time-out "
         "or broken queue, a reply longer than the capacity included"},
    {11, "host side of the reply queue closed"},
    {12, "the host window answered the announcement with 0, or no host window is recorded"},
    {14, "a block the call needed could not be obtained (out of memory); no exception ever leaves the library"},
    {87, "invalid argument: a null text buffer or a negative capacity for OrvixPort_GetString, a null output for "
         "OrvixPort_PositionStreet; nothing is sent or written"},
    {88, "reply file cannot be opened (shared-file transport)"},
    {122, "a request line longer than a queue message (1024 bytes): the queue write's platform error"},
    {1007, "no reply within the read time-out"},
    {2007, "reply event not signalled in time (shared-file transport)"},
};

}  // namespace

std::span<const StatusText> StatusTable() { return std::span<const StatusText>(kTable); }

std::string_view StatusMeaning(int status) {
  const std::span<const StatusText> table = StatusTable();
  const auto found =
      std::find_if(table.begin(), table.end(), [status](const StatusText& row) { return row.code == status; });
  if (found != table.end()) return found->meaning;
  // Zero has a row, so only negative codes get past this test. A positive code without a row, such
  // as 7, gets this text; -5 gets the one below.
  if (status > 0) return "platform error number of a failed queue write, or the number the host sent after B";
  return "negated platform error number of the repeated queue write, or the number the host sent after B";
}

}  // namespace orvix::tools
