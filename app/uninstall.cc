/*
 * Removes what the program leaves on the system once the user confirms: it asks a running instance
 * to quit, deletes the settings keys and the autostart entry, then clears the temp, log, data and
 * pages folders and test.wav. Uninstaller holds the guarded list of resolved folders and the
 * notification ids taken from alert_*.pts names. The ids are collected before the data folder
 * goes, because the log filter needs them to recognise run logs. Each failure is printed and
 * clears all_removed, which makes the exit code 1, and removal carries on after it.
 */
#include "app/uninstall.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <vector>

#include "app/app_messages.h"
#include "app/running_instance.h"
#include "engine/alert_file.h"
#include "engine/status_journal.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace vlm {
namespace {

// After this long, uninstalling goes on anyway and says the instance is still running.
constexpr auto kInstanceStopLimit = std::chrono::seconds(10);
constexpr int kMaxCodeText = 100;

// Each subkey is deleted on its own; the parent key is tried only when all of them went.
const char* const kSettingsSubkeys[] = {"settings", "mail",  "options", "wap",
                                        "sms",      "phone", "viewer",  "dialUp"};

bool StartsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool AllDigits(std::string_view text) {
  // Empty is not digits, so "-1-2" or "1--2" is no fallback name.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "8-4-4-4-12" hexadecimal digits, as the program makes ids and file names.
bool IsUuid(std::string_view text) {
  // 36 characters: 32 hex digits plus dashes at offsets 8, 13, 18 and 23.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

// "%u-%u-%u": the name used when no UUID can be made.
bool IsFallbackName(std::string_view text) {
  // The third part takes the rest of the text, so "12-345-6" passes while "12-3" and "1-2-3-4"
  // fail.
  const size_t first = text.find('-');
  const size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  return AllDigits(text.substr(0, first)) &&
         AllDigits(text.substr(first + 1, second - first - 1)) &&
         AllDigits(text.substr(second + 1));
}

// Atomic writes leave "<name>.tmp-<8 characters>" behind when cut short.
std::string_view WithoutWriteLeftover(std::string_view name) {
  const size_t at = name.rfind(".tmp-");
  // ".tmp-" plus 8 characters is 13, so "delivery.sys.tmp-AbCd1234" gives "delivery.sys"; any
  // other length is kept whole.
  return at != std::string_view::npos && name.size() == at + 13 ? name.substr(0, at) : name;
}

// Paths compared by their components, without resolving anything.
bool IsAtOrAbove(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  // The prefix must end at a '/', so "/home/a" is above "/home/a/x" but not above "/home/ab".
  return path == folder || (StartsWith(path, folder) && path[folder.size()] == '/');
}

struct Uninstaller {
  explicit Uninstaller(Disk& d) : disk(d) {}

  Disk& disk;
  bool all_removed = true;
  // Folders whose removal would take things that are not ours with them:
  // "/", the home folder, the base and program folders and everything above.
  std::vector<std::string> guarded;
  std::set<std::string, std::less<>> ids;

  void Say(const std::string& text) { std::printf("%s\n", text.c_str()); }
  void Failed(const std::string& path, const std::string& reason) {
    all_removed = false;
    std::fprintf(stderr, "%s\n",
                 FormatMessage(msg::kUninstallCannot, path.c_str(), reason.c_str()).c_str());
  }

  std::string Resolved(const std::string& path) const {
    std::string resolved;
    // Falls back to the path as given when it cannot be resolved, for example when it does not
    // exist.
    return disk.ResolvePath(path, &resolved) ? resolved : path;
  }

  bool IsGuarded(const std::string& resolved) const {
    for (const std::string& above : guarded) {
      // A folder is guarded when it is at or above a guarded one: with "/home/u" guarded, "/home"
      // is guarded and "/home/u/x" is not.
      if (IsAtOrAbove(resolved, above)) return true;
    }
    return false;
  }

  void Guard(const std::string& path) {
    if (!path.empty()) guarded.push_back(Resolved(path));
  }

  void CollectIds(const std::string& data_folder) {
    std::vector<std::string> names;
    disk.ListFolder(data_folder, &names, nullptr);
    for (const std::string& name : names) {
      if (StartsWith(name, "alert_") && EndsWith(name, ".pts")) {
        // Drops the 6-character "alert_" and the 4-character ".pts": "alert_X.pts" gives "X".
        ids.insert(name.substr(6, name.size() - 10));
      }
    }
  }

  void RemoveFile(const std::string& path) {
    const Disk::PathKind kind = disk.KindOf(path);
    // Missing paths and folders are skipped without a message.
    if (kind == Disk::PathKind::kNone || kind == Disk::PathKind::kFolder) return;
    std::string reason;
    if (!disk.RemovePath(path, &reason)) {
      Failed(path, reason);
      return;
    }
    Say(FormatMessage(msg::kUninstallRemoved, path.c_str()));
  }

  // A folder the program placed itself goes with everything in it; any
  // other loses only the files the program makes, and goes when that leaves
  // it empty.
  template <typename IsOwn>
  void RemoveFolder(const std::string& folder, const std::vector<std::string>& defaults,
                    IsOwn is_own) {
    using Kind = Disk::PathKind;
    const Kind kind = disk.KindOf(folder);
    if (kind == Kind::kNone) return;
    const std::string resolved = Resolved(folder);
    bool is_default = false;
    // Compares the folder as the settings name it with both default spellings, before any
    // resolving.
    for (const std::string& d : defaults) is_default = is_default || folder == d;
    // A link is followed to remove our files, but what it points at is not ours.
    const bool guarded_folder = IsGuarded(resolved) || kind == Kind::kLink;
    std::string reason;
    // The whole tree goes only for a real folder at a default place that neither holds a guarded
    // folder nor is a link.
    if (is_default && kind == Kind::kFolder && !guarded_folder) {
      if (!RemoveTree(disk, folder, &reason)) return Failed(folder, reason);
      return Say(FormatMessage(msg::kUninstallRemoved, folder.c_str()));
    }
    // A link to something other than a folder ends here.
    if (!disk.IsDirectory(resolved)) return;

    bool foreign = false;
    std::vector<std::string> own;
    std::vector<std::string> names;
    if (!disk.ListFolder(resolved, &names, &reason)) return Failed(resolved, reason);
    for (const std::string& name : names) {
      const std::string path = JoinPath(resolved, name);
      const Kind entry = disk.KindOf(path);
      // Subfolders and unknown names mark the folder foreign; own files are removed even from
      // guarded folders.
      const bool plain = entry == Kind::kFile || entry == Kind::kLink;
      if (plain && is_own(std::string_view(name))) {
        own.push_back(path);
      } else {
        foreign = true;
      }
    }
    for (const std::string& path : own) {
      if (!disk.RemovePath(path, &reason)) {
        Failed(path, reason);
        // A file that stays behind keeps its folder too.
        foreign = true;
      }
    }
    // A guarded folder is never removed itself, even when it is now empty.
    if (guarded_folder) return Say(FormatMessage(msg::kUninstallNotOurs, folder.c_str()));
    if (foreign) return Say(FormatMessage(msg::kUninstallKeptForeign, folder.c_str()));
    if (!disk.RemovePath(resolved, &reason)) return Failed(resolved, reason);
    Say(FormatMessage(msg::kUninstallRemoved, folder.c_str()));
  }
};

bool Confirm(bool yes, int* code) {
  if (yes) return true;
  // Without --yes and with no terminal on stdin the code is 2; on a terminal only "y" or "yes", in
  // any case, goes on, and anything else (an empty line or end of input, too) gives 1.
  if (::isatty(STDIN_FILENO) == 0) {
    std::fprintf(stderr, "velmorant: %s (see --help)\n", Message(msg::kUninstallNeedsYes));
    *code = 2;
    return false;
  }
  std::printf("%s [y/n] ", Message(msg::kUninstallQuestion));
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
  answer = LowerAscii(answer);
  if (answer == "y" || answer == "yes") return true;
  std::printf("%s\n", Message(msg::kUninstallDeclined));
  *code = 1;
  return false;
}

}  // namespace

bool IsOwnDataFile(std::string_view name) {
  // Leftovers are stripped first, so "alert_x.pts.tmp-12345678" counts as the program's own.
  name = WithoutWriteLeftover(name);
  return name == "delivery.sys" || name == kStatusJournalName ||
         (StartsWith(name, "alert_") && (EndsWith(name, ".pts") || EndsWith(name, ".pts.sts")));
}

bool IsOwnLogFile(std::string_view name, const std::set<std::string, std::less<>>& ids) {
  if (!EndsWith(name, ".log")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  // The activity log: "alert_" and the date as MMDDYYYY.
  if (StartsWith(stem, "alert_") && stem.size() >= 14 && AllDigits(stem.substr(6))) return true;
  // A run log: the id, the month with two digits and the day with one or two.
  for (size_t digits : {3, 4}) {
    // Tries three and then four trailing digits, as in an id followed by "031" or "0315"; what is
    // left before them must be a UUID or a collected id.
    if (stem.size() <= digits || !AllDigits(stem.substr(stem.size() - digits))) continue;
    const std::string_view id = stem.substr(0, stem.size() - digits);
    if (IsUuid(id) || ids.find(id) != ids.end()) return true;
  }
  return false;
}

bool IsOwnTempFile(std::string_view name) {
  name = WithoutWriteLeftover(name);
  if (StartsWith(name, "upgrade.")) return true;
  if (EndsWith(name, "_s.txt")) name = name.substr(0, name.size() - 6);
  if (!EndsWith(name, ".txt")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  // "pop_" alone fails, since AllDigits rejects empty text.
  return (StartsWith(stem, "pop_") && AllDigits(stem.substr(4))) || IsUuid(stem) ||
         IsFallbackName(stem);
}

int UninstallCommand(Startup& startup, const std::string& code, bool yes, Disk& disk) {
  int exit_code = 0;
  if (!Confirm(yes, &exit_code)) return exit_code;

  const std::string runtime = RuntimeFolder();
  // Waits up to kInstanceStopLimit for the lock to go, then goes on either way.
  if (InstanceRunning(runtime)) {
    std::string answer, error;
    SendToInstance(runtime, "quit", &answer, &error);
    std::printf("%s\n", Message(WaitForInstanceEnd(runtime, kInstanceStopLimit)
                                    ? msg::kUninstallStopped
                                    : msg::kUninstallStillRunning));
  }

  Uninstaller u(disk);
  const Folders& f = startup.folders();
  u.Guard("/");
  // Without HOME the guard falls back to "/", which is guarded already.
  u.Guard(EnvOr("HOME", "/"));
  u.Guard(f.base);
  u.Guard(ParentFolder(startup.program_path));
  // Run before anything is deleted, while the alert files are still there.
  u.CollectIds(f.data);

  // The settings: every key under Software\Velmorant, then that key.
  std::string error;
  bool settings_removed = true;
  for (const char* subkey : kSettingsSubkeys) {
    if (!startup.registry.DeleteKey(SettingsKey(subkey), &error)) settings_removed = false;
  }
  if (settings_removed && startup.registry.DeleteKey(kVelmorantKey, &error)) {
    u.Say(FormatMessage(msg::kUninstallSettings, kVelmorantKey, startup.registry.path().c_str()));
  } else {
    u.all_removed = false;
    std::fprintf(stderr, "%s\n",
                 FormatMessage(msg::kUninstallCannot, kVelmorantKey, error.c_str()).c_str());
  }

  const std::string autostart = AutostartPath();
  if (disk.PathExists(autostart)) {
    if (RemoveAutostartEntry(disk, autostart)) {
      u.Say(FormatMessage(msg::kUninstallAutostart, autostart.c_str()));
    } else {
      u.Failed(autostart, std::error_code(errno, std::generic_category()).message());
    }
  }

  // Where the program puts the three folders when the settings name none.
  const std::string user_root = UserDataFolder();
  // Each folder has two default places: under the base folder and under the per-user root.
  auto defaults = [&](const char* name) {
    return std::vector<std::string>{JoinPath(f.base, name), JoinPath(user_root, name)};
  };
  u.RemoveFolder(f.temp, defaults("temp"), IsOwnTempFile);
  u.RemoveFolder(f.log, defaults("log"),
                 [&u](std::string_view name) { return IsOwnLogFile(name, u.ids); });
  u.RemoveFolder(f.data, defaults("db"), IsOwnDataFile);
  // The pages folder has no setting: it is always the program's own.
  u.RemoveFolder(f.look, {f.look}, [](std::string_view) { return false; });
  u.RemoveFile(JoinPath(f.base, "test.wav"));
  // The per-user folder that held the defaults, once they are gone.
  if (!u.IsGuarded(u.Resolved(user_root)) && disk.RemoveEmptyFolder(user_root)) {
    u.Say(FormatMessage(msg::kUninstallRemoved, user_root.c_str()));
  }

  // At most kMaxCodeText characters of the code are printed.
  u.Say(FormatMessage(msg::kUninstallNoInstaller, code.substr(0, kMaxCodeText).c_str()));
  u.Say(Message(u.all_removed ? msg::kUninstallDone : msg::kUninstallPartly));
  return u.all_removed ? 0 : 1;
}

}  // namespace vlm
