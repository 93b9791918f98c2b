/*
 * Parses a number by copying the text into a terminated string, letting strtod or strtol read it,
 * and accepting the result only when reading stopped at the very end.
 */
#include "tools/common/number_text.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace orvix::tools {

// The tools never call setlocale, so strtod reads "." as the decimal point.
std::optional<double> ParseCDouble(std::string_view text) {
  const std::string copy(text);  // strtod needs a terminator
  // An embedded zero would end the C string early and let "12", a zero and "x" pass as 12.
  if (copy.empty() || copy.find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  const std::string copy(text);
  if (copy.empty() || copy.find('\0') != std::string::npos) return std::nullopt;
  // strtol sets errno only on failure, so an older ERANGE would be taken for this call's.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(copy.c_str(), &end, 10);
  if (end == copy.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  // Where long has 64 bits, 2147483648 passes strtol and is refused here.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace orvix::tools
