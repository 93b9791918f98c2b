// What a tool knows about its own process, the same on POSIX and on
// Windows: where its executable is, its process id, and changes to its
// environment that the programs it starts inherit (on Windows also those
// started through ShellExecuteEx by the library).
#ifndef ORVIXPORT_TOOLS_COMMON_PROCESS_SELF_H_
#define ORVIXPORT_TOOLS_COMMON_PROCESS_SELF_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvix::tools {

// How executables are named on this system: "" or ".exe".
#ifdef _WIN32
inline constexpr char kExecutableSuffix[] = ".exe";
#else
inline constexpr char kExecutableSuffix[] = "";
#endif

// The full path of the running executable (UTF-8); empty when it cannot
// be told.
std::string SelfExecutablePath();

// The folder part of a path, separator included ('/' and, on Windows, '\\'
// both count); empty when it has none.
std::string FolderOf(const std::string& path);

int64_t CurrentProcessId();

// Makes standard input, output and error carry bytes as they are: Windows
// opens them in text mode, which turns each line feed written into CR LF.
// Nothing to do on POSIX.
void StandardStreamsAsBytes();

// The program's arguments as UTF-8, for main() to parse instead of its own
// argv: on POSIX they are argv itself; on Windows argv holds them in the
// ANSI code page, which cannot carry every character, so they are taken
// from the UTF-16 command line instead.
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, char** argv);
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;  // into words_, then a null pointer
};

// Sets the variable (UTF-8 name and value) for this process and the
// programs it starts afterwards. False when it cannot.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_PROCESS_SELF_H_
