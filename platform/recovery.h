// The recovery restart: when the program crashes (a fatal signal, or an
// exception escaping a worker), it starts itself again silently, once per
// process, and ends with exit code 1.
#pragma once

#include <string>

namespace vlm {

// Prepares the restart of `program_path` with "SILENT_MODE_START" (none
// with VELMORANT_SUPERVISED=1 in the environment: a service manager
// restarts the program) and installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
void InstallCrashHandler(const std::string& program_path);

// The descriptor of the single-instance lock: released before the new
// program starts, so that it is not turned away as a second instance.
void SetRecoveryLockDescriptor(int fd);

// Starts the program again (the first call in a process) and returns; a
// second call sleeps two seconds and ends the process with exit code 1.
// Safe inside a signal handler.
void RecoveryRestart();

}  // namespace vlm
