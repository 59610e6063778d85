// "/uninstall_alerter": removes what the program keeps about itself — the
// settings, the autostart entry, the temporary, log and data folders, the
// pages folder and test.wav of the base folder — after asking.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "platform/disk.h"

namespace vlm {

// Whether `name` is a file the program makes in a folder of that kind; what
// the uninstall removes from folders that are not its own.
bool IsOwnDataFile(std::string_view name);
// Run logs are named after their notification: `ids` are those of the data
// folder; an id in the form the program gives (a UUID) counts as well.
bool IsOwnLogFile(std::string_view name, const std::set<std::string, std::less<>>& ids);
bool IsOwnTempFile(std::string_view name);

// Asks on the terminal unless `yes`; without a terminal and without `yes`
// it refuses (exit code 2). `code` is the installer's product code, which
// names nothing on this system. Returns the exit code.
// Every file goes through `disk`.
int UninstallCommand(Startup& startup, const std::string& code, bool yes, Disk& disk);

}  // namespace vlm
