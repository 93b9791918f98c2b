// Line-by-line difference of two texts in the unified form that diff -u
// and git print, for tools that compare what happened with what a golden
// file says.
#ifndef ORVIXPORT_TOOLS_COMMON_UNIFIED_DIFF_H_
#define ORVIXPORT_TOOLS_COMMON_UNIFIED_DIFF_H_

#include <string>
#include <string_view>
#include <vector>

namespace orvix::tools {

// The lines of a text: split at each line feed, a final line feed ending
// the last line rather than starting an empty one.
std::vector<std::string> SplitLines(std::string_view text);

// Empty when the lines are equal; otherwise "--- fromName", "+++ toName"
// and hunks of `context` lines around each change ("@@ -l,n +l,n @@",
// then " " kept, "-" removed and "+" added lines), each line closed by a
// line feed. The changes are a shortest edit between the two lists.
std::string UnifiedDiff(const std::vector<std::string>& from, const std::vector<std::string>& to,
                        std::string_view fromName, std::string_view toName, size_t context = 3);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_UNIFIED_DIFF_H_
