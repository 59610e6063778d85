// The settings of the program: the settings, options and mail keys of the
// registry file, read once at start-up into one record, the start-up
// bookkeeping (bBase, ver, the autostart entry), and the single values the
// settings pages write back.
#pragma once

#include <mutex>
#include <string>

#include "platform/disk.h"
#include "platform/registry.h"

namespace vlm {

inline constexpr char kProgramVersion[] = "2.1";
inline constexpr char kAutostartArgument[] = "lomxo08057207";
inline constexpr char kDefaultSenderAddress[] = "velmorant@localhost";

struct Folders {
  std::string base;
  std::string data;  // alert, status and delivery.sys files
  std::string log;
  std::string temp;
  std::string look;  // where older builds kept the main window's files; uninstall removes it
};

struct Settings {
  Folders folders;
  // settings
  int help_speak = 0;
  int look = 0;
  int infobox = 0;
  int thread_amount = 5;  // 1-1000
  // options
  int log_clean = 7;  // days, 1-1000
  int log_data = 0;   // gathered bytes copied into run logs
  bool notify_update = true;
  bool notify_plugin = true;
  std::string background;
  int speak_help = 0;
  bool http_insecure = false;  // accept any server certificate
};

struct MailSender {
  std::string address = kDefaultSenderAddress;
  std::string name = "Velmorant";
};

// The outgoing server and the web relay of the mail key.
struct MailServerValues {
  std::string server;    // "host" or "host:port"; empty: the recipient's mail exchanger
  std::string security;  // "none", "starttls" or "tls"
  std::string user;
  std::string password;
  std::string relay_url;
  std::string relay_token;
};

// Where the store keeps what is not in the registry file.
struct SettingsPaths {
  std::string base_folder;
  std::string program_path;
  std::string autostart_path;  // the XDG autostart entry
};

class SettingsStore {
 public:
  SettingsStore(Registry& registry, Disk& disk);

  // Reads every value over its default, does the bookkeeping of bBase and
  // ver (writing the autostart entry when either changed) and creates the
  // data, log and temporary folders. False only when a folder cannot be made.
  bool Load(const SettingsPaths& paths, std::string* error);

  // Read-only after Load; the engine threads read it freely.
  const Settings& settings() const { return settings_; }
  // The sender name and address, copied under the settings lock.
  MailSender mail_sender() const;

  // The settings pages: each writes only its own values.
  bool SaveLogsPage(int log_clean, int log_data, std::string* error);
  bool SaveNotificationsPage(bool notify_update, bool notify_plugin, std::string* error);
  bool SavePreferencesPage(int speak_help, const std::string& background, bool autostart,
                           std::string* error);
  bool SaveEmailPage(const MailSender& sender, std::string* error);
  bool SaveLook(int look, std::string* error);
  bool SaveInfobox(int infobox, std::string* error);
  bool SaveThreadAmount(int thread_amount, std::string* error);
  // settings\desktopNotify: "0" keeps alerts off the desktop.
  bool SaveDesktopNotify(bool on, std::string* error);
  bool SaveMailServer(const MailServerValues& values, std::string* error);

  // The values as the registry file holds them now, read with Load's rules:
  // what the settings pages show, also for values that take effect only at
  // the next start.
  Settings Stored() const;
  MailServerValues StoredMailServer() const;

  // Whether the autostart entry starts this program: the Preferences page
  // shows automatic start on then. It looks for the program path, which
  // the entry holds, as the base folder may lie elsewhere (VELMORANT_HOME).
  bool AutostartNamesProgram() const;

 private:
  bool Write(const char* subkey, const char* name, const std::string& value, std::string* error);
  // The numbers and flags of settings and options (not the folders).
  void ReadValues(Settings* settings) const;

  Registry& registry_;
  Disk& disk_;
  SettingsPaths paths_;
  Settings settings_;
  mutable std::mutex mail_lock_;
  MailSender mail_;
};

// The subkey's full registry path, e.g. "...\\Velmorant\\options".
std::string SettingsKey(const char* subkey);

// The autostart entry: a desktop entry whose Exec line holds the program
// path in double quotes, a blank and the silent-start argument.
std::string AutostartEntryText(const std::string& program_path);
bool WriteAutostartEntry(Disk& disk, const std::string& entry_path, const std::string& program_path,
                         std::string* error);
bool RemoveAutostartEntry(Disk& disk, const std::string& entry_path);

}  // namespace vlm
