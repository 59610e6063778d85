/*
 * Loads the program's settings from the registry file into one Settings record and a mail sender.
 * It keeps the start-up bookkeeping of program path, version and autostart entry, and writes
 * single values back for the settings pages. Load must run first: it sets paths_ and the folders
 * that Stored, SavePreferencesPage and AutostartNamesProgram use. ReadValues applies the shared
 * reading rules (defaults kept on empty values, clamping) both for Load and for Stored. Stored
 * fills a fresh copy and leaves settings_ alone. The mail sender is the only state read and
 * written under mail_lock_.
 */
#include "settings/settings_store.h"

#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr size_t kMaxFolderText = 259;

// A number from the registry: an empty or missing value leaves the default.
bool ReadNumber(Registry& registry, const char* subkey, const char* name, int* out) {
  // The true return tells callers that a value was applied, so ReadValues clamps only values it
  // actually read.
  std::string value;
  if (!registry.GetValue(SettingsKey(subkey), name, &value) || value.empty()) return false;
  *out = ReadInt(value);
  return true;
}

// Like ReadNumber, but keeps the first `limit` bytes of a non-empty value; a limit of
// std::string::npos keeps the value whole.
bool ReadText(Registry& registry, const char* subkey, const char* name, size_t limit,
              std::string* out) {
  std::string value;
  if (!registry.GetValue(SettingsKey(subkey), name, &value) || value.empty()) return false;
  *out = value.substr(0, limit);
  return true;
}

}  // namespace

std::string SettingsKey(const char* subkey) { return std::string(kVelmorantKey) + "\\" + subkey; }

std::string AutostartEntryText(const std::string& program_path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmorant\n"
         "Comment=Notification engine\n"
         "Exec=\"" +
         program_path + "\" " + kAutostartArgument +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry(Disk& disk, const std::string& entry_path, const std::string& program_path,
                         std::string* error) {
  // The entry's folder is made before the file is written; if that fails, the file is not touched.
  if (!disk.MakeDirs(ParentFolder(entry_path), error)) return false;
  return disk.WriteFile(entry_path, AutostartEntryText(program_path), error);
}

bool RemoveAutostartEntry(Disk& disk, const std::string& entry_path) {
  // This also counts as success when the removal fails but the entry is absent, so removing an
  // entry that never existed still counts as done.
  return disk.RemoveFile(entry_path) || !disk.FileExists(entry_path);
}

SettingsStore::SettingsStore(Registry& registry, Disk& disk) : registry_(registry), disk_(disk) {}

bool SettingsStore::Load(const SettingsPaths& paths, std::string* error) {
  paths_ = paths;
  Settings& s = settings_;
  Folders& f = s.folders;
  f.base = paths.base_folder;
  f.look = JoinPath(f.base, "look");
  // A read-only base folder (a system-wide install) keeps its files per user.
  const std::string root = ::access(f.base.c_str(), W_OK) == 0 ? f.base : UserDataFolder();
  f.data = JoinPath(root, "db");
  f.log = JoinPath(root, "log");
  f.temp = JoinPath(root, "temp");
  // Non-empty aBase, lBase and tbase values replace the defaults above, cut to kMaxFolderText
  // bytes.
  ReadText(registry_, "settings", "aBase", kMaxFolderText, &f.data);
  ReadText(registry_, "settings", "lBase", kMaxFolderText, &f.log);
  ReadText(registry_, "settings", "tbase", kMaxFolderText, &f.temp);

  // Bookkeeping: a moved or replaced program writes its path, its version
  // and the autostart entry anew.
  std::string value;
  const bool same_path =
      registry_.GetValue(SettingsKey("settings"), "bBase", &value) && value == paths.program_path;
  const bool same_version =
      registry_.GetValue(SettingsKey("settings"), "ver", &value) && value == kProgramVersion;
  // Either mismatch, including a missing value, rewrites the autostart entry; write failures here
  // are ignored and start-up goes on.
  if (!same_path || !same_version) {
    std::string ignored;
    if (!same_path) Write("settings", "bBase", paths.program_path, &ignored);
    if (!same_version) Write("settings", "ver", kProgramVersion, &ignored);
    WriteAutostartEntry(disk_, paths.autostart_path, paths.program_path, &ignored);
  }

  // This runs after the folders are set, because the background default is built from
  // folders.base.
  ReadValues(&s);

  {
    std::lock_guard<std::mutex> lock(mail_lock_);
    ReadText(registry_, "mail", "From", kMaxFolderText, &mail_.address);
    ReadText(registry_, "mail", "Name", kMaxFolderText, &mail_.name);
  }

  // Each folder is made only when it is not already a directory. The first failure stops Load,
  // leaving later folders unmade and `error` as MakeDirs filled it.
  for (const std::string* folder : {&f.data, &f.log, &f.temp}) {
    if (!disk_.IsDirectory(*folder) && !disk_.MakeDirs(*folder, error)) return false;
  }
  return true;
}

void SettingsStore::ReadValues(Settings* settings) const {
  Settings& s = *settings;
  ReadNumber(registry_, "settings", "helpSpeak", &s.help_speak);
  ReadNumber(registry_, "settings", "look", &s.look);
  ReadNumber(registry_, "settings", "infobox", &s.infobox);
  // An out-of-range thread count, such as 0 or 1001, falls back to 5; a missing value keeps the
  // current one.
  if (ReadNumber(registry_, "settings", "threadAmount", &s.thread_amount) &&
      (s.thread_amount < 1 || s.thread_amount > 1000)) {
    s.thread_amount = 5;
  }
  if (ReadNumber(registry_, "options", "logClean", &s.log_clean)) {
    // A log_clean of 0 becomes 1, and anything negative or above 1000 becomes 1000; for example,
    // -3 gives 1000.
    if (s.log_clean == 0) s.log_clean = 1;
    if (s.log_clean > 1000 || s.log_clean < 0) s.log_clean = 1000;
  }
  ReadNumber(registry_, "options", "logData", &s.log_data);
  int flag = 0;
  if (ReadNumber(registry_, "options", "notifyUpdate", &flag)) s.notify_update = flag > 0;
  if (ReadNumber(registry_, "options", "notifyPlugin", &flag)) s.notify_plugin = flag > 0;
  // The background default is set before the read, so a stored path replaces it whole (npos
  // limit).
  s.background = JoinPath(s.folders.base, "background.jpg");
  ReadText(registry_, "options", "background", std::string::npos, &s.background);
  ReadNumber(registry_, "options", "speakHelp", &s.speak_help);
  // A nonzero options speakHelp overrides settings helpSpeak: helpSpeak 2 and speakHelp 3 give
  // help_speak 3.
  if (s.speak_help != 0) s.help_speak = s.speak_help;
  // Only exactly 1 turns on accepting any certificate, unlike the notify flags, which accept any
  // positive value.
  if (ReadNumber(registry_, "options", "httpInsecure", &flag)) s.http_insecure = flag == 1;
}

Settings SettingsStore::Stored() const {
  Settings stored;
  stored.folders = settings_.folders;
  ReadValues(&stored);
  return stored;
}

MailServerValues SettingsStore::StoredMailServer() const {
  MailServerValues values;
  const std::string key = SettingsKey("mail");
  const std::pair<const char*, std::string*> names[] = {
      {"server", &values.server},      {"security", &values.security},
      {"user", &values.user},          {"password", &values.password},
      {"relayUrl", &values.relay_url}, {"relayToken", &values.relay_token},
  };
  for (const auto& [name, value] : names) registry_.GetValue(key, name, value);
  return values;
}

bool SettingsStore::SaveMailServer(const MailServerValues& values, std::string* error) {
  // The writes stop at the first failure, so earlier mail values may already be stored when this
  // returns false.
  return Write("mail", "server", values.server, error) &&
         Write("mail", "security", values.security, error) &&
         Write("mail", "user", values.user, error) &&
         Write("mail", "password", values.password, error) &&
         Write("mail", "relayUrl", values.relay_url, error) &&
         Write("mail", "relayToken", values.relay_token, error);
}

bool SettingsStore::SaveThreadAmount(int thread_amount, std::string* error) {
  return Write("settings", "threadAmount", std::to_string(thread_amount), error);
}

bool SettingsStore::SaveDesktopNotify(bool on, std::string* error) {
  return Write("settings", "desktopNotify", on ? "1" : "0", error);
}

MailSender SettingsStore::mail_sender() const {
  std::lock_guard<std::mutex> lock(mail_lock_);
  return mail_;
}

bool SettingsStore::Write(const char* subkey, const char* name, const std::string& value,
                          std::string* error) {
  return registry_.SetValue(SettingsKey(subkey), name, value, error);
}

bool SettingsStore::SaveLogsPage(int log_clean, int log_data, std::string* error) {
  return Write("options", "logClean", std::to_string(log_clean), error) &&
         Write("options", "logData", std::to_string(log_data), error);
}

bool SettingsStore::SaveNotificationsPage(bool notify_update, bool notify_plugin,
                                          std::string* error) {
  return Write("options", "notifyUpdate", notify_update ? "1" : "0", error) &&
         Write("options", "notifyPlugin", notify_plugin ? "1" : "0", error);
}

bool SettingsStore::SavePreferencesPage(int speak_help, const std::string& background,
                                        bool autostart, std::string* error) {
  if (!Write("options", "speakHelp", std::to_string(speak_help), error) ||
      !Write("options", "background", background, error)) {
    return false;
  }
  // The entry is touched only when the box changed: an entry the user
  // pointed elsewhere stays as long as the box is left alone.
  if (autostart == AutostartNamesProgram()) return true;
  if (autostart)
    return WriteAutostartEntry(disk_, paths_.autostart_path, paths_.program_path, error);
  if (!RemoveAutostartEntry(disk_, paths_.autostart_path)) {
    *error = "cannot remove " + paths_.autostart_path;
    return false;
  }
  return true;
}

bool SettingsStore::SaveEmailPage(const MailSender& sender, std::string* error) {
  // The lock covers both writes and the update of mail_, so mail_sender() never sees a half-saved
  // sender; mail_ changes only when both writes succeed.
  std::lock_guard<std::mutex> lock(mail_lock_);
  if (!Write("mail", "From", sender.address, error) || !Write("mail", "Name", sender.name, error)) {
    return false;
  }
  mail_ = sender;
  return true;
}

bool SettingsStore::SaveLook(int look, std::string* error) {
  return Write("settings", "look", std::to_string(look), error);
}

bool SettingsStore::SaveInfobox(int infobox, std::string* error) {
  return Write("settings", "infobox", std::to_string(infobox), error);
}

bool SettingsStore::AutostartNamesProgram() const {
  std::string text;
  // The quoted program path is searched for, matching the Exec line that AutostartEntryText
  // writes; a missing or unreadable entry counts as not naming the program.
  return disk_.ReadFile(paths_.autostart_path, 65536, &text, nullptr) &&
         text.find("\"" + paths_.program_path + "\"") != std::string::npos;
}

}  // namespace vlm
