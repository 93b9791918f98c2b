// How the simulated device names things in its trace, and how it compares
// names. Internal to platform/sim.
#ifndef ORVIXPORT_PLATFORM_SIM_SIM_TEXT_H_
#define ORVIXPORT_PLATFORM_SIM_SIM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/device.h"

namespace orvix::platform::simtext {

// The text of a zero-terminated name; null reads as empty.
std::u16string FromPointer(const WCHAR* text);
// ASCII case folding, the way the device compares names.
std::u16string Fold(std::u16string_view text);
// UTF-16 text for the trace: ASCII as is, anything else as \uXXXX; a null
// pointer reads "null".
std::string Printable(std::u16string_view text);
std::string Printable(const WCHAR* text);
// Bytes for the trace, quoted: printable ASCII as is, \n, \\, \" and \xNN
// otherwise.
std::string Escaped(const void* data, DWORD size);
// "0x1f".
std::string Hex(uint64_t value);
// A time-out in milliseconds, or "INFINITE".
std::string Timeout(DWORD ms);

}  // namespace orvix::platform::simtext

#endif  // ORVIXPORT_PLATFORM_SIM_SIM_TEXT_H_
