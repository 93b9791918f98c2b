// The interactive prompt's lines: with line editing and history where
// orvixctl was built with libedit, else plain lines from standard input
// after a prompt on standard output.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_PROMPT_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_PROMPT_H_

#include <string>

#include "tools/orvixctl/line_runner.h"

namespace orvix::tools {

LineSource PromptedLines(std::string prompt);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_PROMPT_H_
