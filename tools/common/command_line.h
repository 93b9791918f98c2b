// A Windows command line from a list of arguments: Windows hands a new
// process one string, which its C runtime splits back into argv. The
// quoting here is the inverse of that split (the rules of
// CommandLineToArgvW and of the Microsoft C runtime), so every argument
// arrives as it was given: spaces, quotes, backslashes and empty arguments
// included. Portable code, so the rules are tested on every system.
#ifndef ORVIXPORT_TOOLS_COMMON_COMMAND_LINE_H_
#define ORVIXPORT_TOOLS_COMMON_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace orvix::tools {

// One argument as it must stand in a command line.
std::string QuoteWindowsArgument(const std::string& argument);

// The arguments, each quoted as needed, separated by single spaces.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_COMMAND_LINE_H_
