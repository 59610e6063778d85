// Starting other programs: posix_spawn with an argument vector (never a
// shell), waiting with a time-out, the split of a Windows-style parameter
// string and the expansion of %NAME% and ${NAME}. Every start goes through a
// ProcessStarter so that tests of callers can put a fake in its place.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {

struct StartRequest {
  // A name without "/" is looked up in PATH.
  std::string program;
  // argv[1..]; argv[0] is the program.
  std::vector<std::string> arguments;
  // In a new session with standard input, output and error on /dev/null.
  bool detached = false;
};

struct WaitResult {
  bool exited = false;  // false: still running after the time-out, left running
  int exit_code = 0;    // the exit status, or 128 + signal when a signal ended it
};

// A started program. Destroying it never kills the program: one that still
// runs is reaped in the background when it ends, so it leaves no zombie.
class Process {
 public:
  virtual ~Process() = default;
  virtual WaitResult Wait(std::chrono::milliseconds timeout) = 0;
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // False, with a reason, when the program cannot be started (missing, not
  // executable).
  virtual bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
                     std::string* error) = 0;
};

// The real one, on posix_spawn. Safe on any number of threads.
ProcessStarter& RealProcessStarter();

// Splits a parameter string as a Windows command line is split: blanks and
// tabs separate, double quotes group (and are removed), 2n backslashes before
// a quote give n backslashes, 2n+1 give n backslashes and a literal quote;
// other backslashes are plain characters.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Replaces %NAME% and ${NAME} with the value of the environment variable;
// names that are not set are left as written.
std::string ExpandEnvironment(std::string_view text);

}  // namespace vlm
