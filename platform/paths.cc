/*
 * Builds the program's and user's file locations from environment variables, each with a fixed
 * fallback when the variable is unset or empty.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>

namespace vlm {

// An empty value counts as unset, so VELMORANT_HOME="" still falls back.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// For example, "/opt/v/bin" gives "/opt/v", "/bin" gives "/", and "bin" gives ".".
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProgramPath() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length n.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "velmorant";
  return std::string(buf, static_cast<size_t>(n));
}

std::string BaseFolder() { return EnvOr("VELMORANT_HOME", ParentFolder(ProgramPath())); }

std::string UserDataFolder() {
  return EnvOr("XDG_DATA_HOME", EnvOr("HOME", "/tmp") + "/.local/share") + "/velmorant";
}

std::string AutostartPath() {
  return EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/tmp") + "/.config") +
         "/autostart/velmorant.desktop";
}

std::string RuntimeFolder() {
  return EnvOr("XDG_RUNTIME_DIR", "/tmp/velmorant-" + std::to_string(::getuid()));
}

}  // namespace vlm
