/*
 * The prompt as a closure that yields one line per call and nullopt at the end of input.
 */
#include "tools/orvixctl/prompt.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef ORVIXCTL_LINE_EDITING
#include <editline/readline.h>
#endif

namespace orvix::tools {

LineSource PromptedLines(std::string prompt) {
#ifdef ORVIXCTL_LINE_EDITING
  return [prompt]() -> std::optional<std::string> {
    char* line = readline(prompt.c_str());
    if (line == nullptr) return std::nullopt;
    // The buffer from readline belongs to the caller, so its text is copied before the free.
    std::string text(line);
    std::free(line);
    // A blank line is still returned, but stays out of the history.
    if (text.find_first_not_of(" \t") != std::string::npos) add_history(text.c_str());
    return text;
  };
#else
  return [prompt]() -> std::optional<std::string> {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    std::string text;
    if (!std::getline(std::cin, text)) return std::nullopt;
    return text;
  };
#endif
}

}  // namespace orvix::tools
