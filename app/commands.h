// The commands that work on the notifications of the data folder. Each
// returns its exit code and appends what it has to say to `out`; the running
// instance carries out the ones that change files and hands the text back.
#pragma once

#include <functional>
#include <string>

#include "app/startup.h"
#include "engine/engine.h"

namespace vlm {

int ListCommand(Startup& startup, std::string* out);
// Every plug-in the registry can load, one a line: key, type (information,
// test, format, send) and description, tab-separated; by type, then key.
int PluginsCommand(Startup& startup, std::string* out);
// The whole list as the API gives it, {"items": [...], "total": N}; with an
// engine (the running instance) the due times are those of its queue.
int ListJsonCommand(Startup& startup, Engine* engine, std::string* out);
// The plain export text of notification `id`, for standard output; the
// senders' secrets only with `include_secrets`.
int ExportTextCommand(Startup& startup, const std::string& id, std::string* out,
                      bool include_secrets = false);
// Enables or disables, or deletes, notification `id`; with an engine the
// queue follows.
int SetEnabledCommand(Startup& startup, Engine* engine, const std::string& id, bool enabled,
                      std::string* out);
int DeleteCommand(Startup& startup, Engine* engine, const std::string& id, std::string* out);
int ExportCommand(Startup& startup, const std::string& id, const std::string& path,
                  std::string* out, bool include_secrets = false);
// Hands an import whose configuration wizard must be answered to the main
// window; false, with the reason in `out`, when there is none.
using WizardHandoff =
    std::function<bool(const std::string& text, const std::string& path, std::string* out)>;

// Imports a notification file and saves it; with an engine, schedules it.
// After the "Success" line come the lines the main window's import summary
// shows: every program it may run, every file it may write or delete. A file
// whose stored form would not load whole is refused, leaving nothing behind.
// Unless quiet, a file that carries a configuration wizard goes to the main
// window through `handoff` (refused without one: a terminal has no window).
int ImportCommand(Startup& startup, Engine* engine, const std::string& path, bool quiet,
                  std::string* out, const WizardHandoff& handoff = {});
// Runs one notification ("ID") or every active one ("all") now. A disabled
// or finished notification runs only when forced; otherwise it is named as
// such and nothing runs (exit code 1). With `json` the outcome is printed
// as the API answers it: one object for an id, an array for "all".
int RunCommand(Startup& startup, Engine& engine, const std::string& which, bool force,
               std::string* out, bool json = false);
// Installs the plug-in whose registration entry is the file at `path`; what
// the user is told goes to `out`, an unreadable file is named in `err`.
int InstallPluginCommand(Startup& startup, const std::string& path, std::string* out,
                         std::string* err);

}  // namespace vlm
