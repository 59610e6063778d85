// The commands that work on the notifications of the data folder. Each
// returns its exit code and appends what it has to say to `out`; the running
// instance carries out the ones that change files and hands the text back.
#pragma once

#include <string>

#include "app/startup.h"
#include "engine/engine.h"

namespace vlm {

int ListCommand(Startup& startup, std::string* out);
int ExportCommand(Startup& startup, const std::string& id, const std::string& path,
                  std::string* out);
// Imports a notification file and saves it; with an engine, schedules it.
int ImportCommand(Startup& startup, Engine* engine, const std::string& path, bool quiet,
                  std::string* out);
// Runs one notification ("ID") or every active one ("all") now.
int RunCommand(Startup& startup, Engine& engine, const std::string& which, std::string* out);

}  // namespace vlm
