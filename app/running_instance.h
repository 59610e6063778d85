// The running instance: the single-instance check, the engine with its
// workers, the signal thread that serves requests from other processes, and
// the ordered stop.
#pragma once

#include "app/startup.h"

namespace vlm {

// Runs until "quit", SIGINT or SIGTERM; returns the exit code. When another
// instance runs, asks it to show itself and returns 0 at once.
int RunInstance(Startup& startup, bool silent);

// Requests to the running instance: "show", "quit", "reload-plugins",
// "import 0|1 PATH" (1: quiet), "run ID|all". The answer's first line is the
// exit code, the rest what the command printed.
std::string EncodeAnswer(int code, const std::string& text);
bool DecodeAnswer(const std::string& answer, int* code, std::string* text);

}  // namespace vlm
