// Numbers typed by people or carried in request payloads, read the way the
// C library reads them.
//
// Promises: the whole text must be the number (leading white space, as for
// strtod and strtol, is the only thing allowed besides it); anything else
// answers std::nullopt. Integers must fit in 32 bits.
#ifndef ORVIXPORT_TOOLS_COMMON_NUMBER_TEXT_H_
#define ORVIXPORT_TOOLS_COMMON_NUMBER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvix::tools {

// strtod in the "C" locale: "41.38", "-2", "1e3", "0x1p4", "inf", "nan".
std::optional<double> ParseCDouble(std::string_view text);

// strtol with base 10: "-12", "+7"; out of the int32 range is refused.
std::optional<int32_t> ParseInt32(std::string_view text);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_NUMBER_TEXT_H_
