// The program's folders: the base folder (the program's own, or
// VELMORANT_HOME) and the data, log, temporary and page folders under it,
// unless the settings name others.
#pragma once

#include <string>

#include "platform/disk.h"
#include "platform/registry.h"

namespace vlm {

struct Folders {
  std::string base;
  std::string data;  // alert, status and delivery.sys files
  std::string log;
  std::string temp;
  std::string look;  // the main window's pages
};

// VELMORANT_HOME when set, else the folder of the running program.
std::string BaseFolder();
// The full path of the running program.
std::string ProgramPath();

// Data, log and temporary folders default to "db", "log" and "temp" under
// the base folder; when the base folder cannot be written they go under
// $XDG_DATA_HOME/velmorant (~/.local/share/velmorant). The settings values
// aBase, lBase and tbase override them.
Folders ResolveFolders(Registry& registry, const std::string& base);

// Creates the data, log and temporary folders when they are missing.
bool MakeFolders(Disk& disk, const Folders& folders, std::string* error);

}  // namespace vlm
