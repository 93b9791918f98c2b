// A program a tool starts and waits for while it goes on with its own
// work (orvix-host --run runs a test command this way), the same on POSIX
// and on Windows: the child inherits this process's environment and
// standard streams, and is looked up on PATH when its name has no folder.
#ifndef ORVIXPORT_TOOLS_COMMON_CHILD_PROGRAM_H_
#define ORVIXPORT_TOOLS_COMMON_CHILD_PROGRAM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvix::tools {

// The status a shell gives a command that could not be found or run.
inline constexpr int kExitCannotRun = 127;

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();  // a child still running is left to run
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts argv[0] with the arguments after it. False with *error (the
  // system's reason) when it cannot be started.
  bool Start(const std::vector<std::string>& argv, std::string* error);

  // Waits for its end: its exit code, or, as a shell reports it, 128 plus
  // the signal that ended it.
  int Wait();

  // Asks it to end (SIGTERM; on Windows it is terminated). Safe from a
  // signal handler or another thread once Start() has returned.
  void RequestEnd();

  bool started() const { return started_; }

 private:
  bool started_ = false;
  int64_t id_ = -1;
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the process handle (unused on POSIX)
};

// Ends the process `id` that is not our child: asked first (SIGTERM), then
// made to (SIGKILL; on Windows terminated at once) when it has not gone
// after graceMs. True when it is gone.
bool EndProcessById(int64_t id, int graceMs);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_CHILD_PROGRAM_H_
