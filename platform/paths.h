// Where the program and its per-user files live on this machine.
#pragma once

#include <string>

namespace vlm {

// The full path of the running program.
std::string ProgramPath();
// VELMORANT_HOME when set, else the folder of the running program.
std::string BaseFolder();
// $XDG_DATA_HOME/velmorant (default ~/.local/share/velmorant): where data,
// logs and temporary files go when the base folder cannot be written.
std::string UserDataFolder();
// $XDG_CONFIG_HOME/autostart/velmorant.desktop (default under ~/.config).
std::string AutostartPath();
// $XDG_RUNTIME_DIR, else /tmp/velmorant-UID: the single instance's lock and socket.
std::string RuntimeFolder();

std::string ParentFolder(const std::string& path);
std::string EnvOr(const char* name, const std::string& fallback);

}  // namespace vlm
