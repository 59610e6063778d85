// The running instance: the single-instance check, the engine with its
// workers, the signal thread that serves requests from other processes, and
// the ordered stop.
#pragma once

#include <chrono>
#include <string>

#include "app/startup.h"

namespace vlm {

// Runs until "quit", SIGINT or SIGTERM; returns the exit code. When another
// instance runs, asks it to show itself and returns 0 at once. After an
// exception escaped a worker: stops in order, starts the recovery restart
// and returns 1.
int RunInstance(Startup& startup, bool silent);

// Requests to the running instance: "show", "quit", "reload-plugins",
// "import 0|1 PATH" (1: quiet), "run [--json] [--force] ID|all",
// "enable ID", "disable ID", "delete ID". The answer's first line is the
// exit code, the rest what the command printed.
std::string EncodeAnswer(int code, const std::string& text);
bool DecodeAnswer(const std::string& answer, int* code, std::string* text);

// Whether an instance holds the single-instance lock of `runtime_folder`.
bool InstanceRunning(const std::string& runtime_folder);
// Waits until no instance holds the lock; false when one still does after
// `limit`. The lock goes only once the instance has flushed its statuses.
bool WaitForInstanceEnd(const std::string& runtime_folder, std::chrono::milliseconds limit);

}  // namespace vlm
