/*
 * Works out the program's folders: the base is VELMORANT_HOME or the running program's folder.
 * ResolveFolders puts db, log and temp under that base, or under the user's data folder when the
 * base cannot be written, and then lets settings values replace each one. MakeFolders creates
 * whichever of the three is missing.
 */
#include "engine/folders.h"

#include <unistd.h>

#include <cstdlib>

namespace vlm {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give "", so callers cannot tell them apart.
  return value != nullptr ? value : "";
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path with no slash has the current folder as its parent. For example, "velmorant" gives ".",
  // "/opt/v/velmorant" gives "/opt/v", and "/velmorant" gives "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the default data, log and temporary folders go when the base folder
// is read-only (a system-wide install).
std::string UserDataFolder() {
  std::string xdg = Env("XDG_DATA_HOME");
  // When HOME is unset as well, this gives "/.local/share".
  if (xdg.empty()) xdg = Env("HOME") + "/.local/share";
  return xdg + "/velmorant";
}

}  // namespace

std::string ProgramPath() {
  char buf[4096];
  // readlink writes no terminating NUL, so the string is built from the length n. A failure or an
  // empty result falls back to the bare program name.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "velmorant";
  return std::string(buf, static_cast<size_t>(n));
}

std::string BaseFolder() {
  const std::string home = Env("VELMORANT_HOME");
  if (!home.empty()) return home;
  return ParentOf(ProgramPath());
}

Folders ResolveFolders(Registry& registry, const std::string& base) {
  Folders f;
  f.base = base;
  f.look = JoinPath(base, "look");
  // Only the writable folders move to the user's data folder; look stays under the base either
  // way.
  const std::string root = ::access(base.c_str(), W_OK) == 0 ? base : UserDataFolder();
  f.data = JoinPath(root, "db");
  f.log = JoinPath(root, "log");
  f.temp = JoinPath(root, "temp");
  const std::string key = std::string(kVelmorantKey) + "\\settings";
  const std::pair<const char*, std::string*> overrides[] = {
      {"aBase", &f.data}, {"lBase", &f.log}, {"tbase", &f.temp}};
  for (const auto& [name, folder] : overrides) {
    std::string value;
    // Only a non-empty value overrides a folder, and it is cut to its first 259 characters.
    if (registry.GetValue(key, name, &value) && !value.empty()) *folder = value.substr(0, 259);
  }
  return f;
}

bool MakeFolders(Disk& disk, const Folders& folders, std::string* error) {
  for (const std::string* folder : {&folders.data, &folders.log, &folders.temp}) {
    // Stops at the first folder that cannot be made, with error as MakeDirs left it; folders
    // already made stay.
    if (!disk.IsDirectory(*folder) && !disk.MakeDirs(*folder, error)) return false;
  }
  return true;
}

}  // namespace vlm
