/*
 * Sets up a CLI11 app with the shared help layout and flags, then turns the outcome of parsing
 * into an optional exit code. UseConventions has to run before ParseCommandLine, since it
 * registers the flags whose exceptions the latter catches.
 */
#include "tools/common/cli_conventions.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace orvix::tools {
namespace {

// The description is the synopsis; CLI11's generic usage line would repeat
// it less well.
class SynopsisOnly : public CLI::Formatter {
 public:
  // An empty usage text leaves the app's description as the synopsis in the help.
  std::string make_usage(const CLI::App*, std::string) const override { return ""; }
};

}  // namespace

std::shared_ptr<CLI::Formatter> SynopsisFormatter() {
  auto formatter = std::make_shared<SynopsisOnly>();
  // Replaces CLI11's marker for required options with nothing.
  formatter->label("REQUIRED", "");
  formatter->column_width(34);
  return formatter;
}

const char* PackageVersion() { return ORVIXPORT_PACKAGE_VERSION; }

void UseConventions(CLI::App& app, const char* tool) {
  app.formatter(SynopsisFormatter());
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("--version", std::string(tool) + " (OrvixPort) " + PackageVersion(),
                       "print the package version and exit");
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const char* tool) {
  try {
    // CLI11 also reports help and version requests by throwing, with types derived from
    // ParseError. They are therefore caught before it; otherwise --help would end as a usage error
    // with code 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    // The exception's message is the version text set in UseConventions.
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", tool, e.what(), tool);
    return kExitUsageError;
  }
  return std::nullopt;
}

}  // namespace orvix::tools
