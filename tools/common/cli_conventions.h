// The command-line conventions both tools keep: --help shows the tool's own
// synopsis (the app's description) and no second "Usage:" line, --version
// prints the package version, and every usage error (an unknown option, a
// missing or malformed value) exits with 2 and a one-line message naming
// the tool, whatever CLI11's own exit code for it would be.
#ifndef ORVIXPORT_TOOLS_COMMON_CLI_CONVENTIONS_H_
#define ORVIXPORT_TOOLS_COMMON_CLI_CONVENTIONS_H_

#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

namespace orvix::tools {

inline constexpr int kExitUsageError = 2;

// The help formatter of both tools: the app's description is its synopsis
// (no second "Usage:" line), and no "REQUIRED" after a value's name.
std::shared_ptr<CLI::Formatter> SynopsisFormatter();

// Sets the formatter and the --help and --version flags on `app`.
void UseConventions(CLI::App& app, const char* tool);

// Parses the command line: nullopt to go on, otherwise the code to exit
// with (0 after --help or --version, kExitUsageError after a usage error,
// its message on standard error).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool);

// The package version ("1.0.0").
const char* PackageVersion();

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_CLI_CONVENTIONS_H_
