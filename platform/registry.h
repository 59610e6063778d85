// The settings registry: a key/value file in INI form that people and
// scripts can edit. A section per key, named by its whole path
// ("[HKEY_LOCAL_MACHINE\Software\Velmorant\mail]"), then "name=value" lines.
// In a value, backslash, CR and LF are written "\\", "\r", "\n". Key paths
// and value names compare case-insensitively (A-Z only) and keep the case
// they were first written with. Comment (";", "#"), blank and unknown lines
// are skipped on reading and kept on writing.
//
// Every call looks at the file as it is now; a write re-reads it, applies
// the one change and replaces the file atomically, so that outside edits
// made in the meantime survive. Safe to use from many threads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace vlm {

inline constexpr char kVelmorantKey[] = "HKEY_LOCAL_MACHINE\\Software\\Velmorant";

class Registry {
 public:
  explicit Registry(std::string path, Disk& disk = RealDisk());
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // VELMORANT_REGISTRY when set, else $XDG_CONFIG_HOME/velmorant/registry.ini,
  // else $HOME/.config/velmorant/registry.ini.
  static std::string DefaultPath();
  const std::string& path() const { return path_; }

  // False when the key or the value is missing.
  bool GetValue(std::string_view key, std::string_view name, std::string* value);
  // False, with a reason, when the key or name cannot be stored in the file
  // or the file cannot be read or written.
  bool SetValue(std::string_view key, std::string_view name, std::string_view value,
                std::string* error);
  // Deleting what is not there succeeds and leaves the file alone.
  bool DeleteValue(std::string_view key, std::string_view name, std::string* error);
  // Removes the key and every key below it.
  bool DeleteKey(std::string_view key, std::string* error);
  // True when the key has a section, or a key below it has one.
  bool KeyExists(std::string_view key);
  // Names of the key's values in file order, as first written.
  std::vector<std::string> ValueNames(std::string_view key);

  struct Line;  // one parsed line of the file; only the implementation sees it

 private:
  bool Refresh(std::string* error);
  bool Store(const std::vector<Line>& lines, std::string* error);

  const std::string path_;
  Disk& disk_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::string raw_;          // the file's bytes as last read or written
  std::vector<Line> lines_;  // their parse
};

}  // namespace vlm
