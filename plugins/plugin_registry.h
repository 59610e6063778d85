// The plug-in registry: every known plug-in by key, registered from the
// built-in list and plugin.xml, loaded on first use, installed at run time.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "plugins/plugin_calls.h"

namespace vlm {

enum PluginKind : int {
  kInformationPlugin = 1,
  kTestPlugin = 2,
  kFormatPlugin = 4,
  kSendPlugin = 8
};

// The nine operations, in the order a record keeps their entry names.
enum class PluginOp {
  kDescription,
  kShowProperty,
  kWizard,
  kGetData,
  kSpecificDescription,
  kTest,
  kSend,
  kFormat,
  kCleanup
};
inline constexpr int kPluginOpCount = 9;

inline constexpr char kRegistrationFileName[] = "plugin.xml";
inline constexpr size_t kRegistrationFileLimit = 49999;
inline constexpr size_t kEntryLimit = 999;

// The program's own module. A record whose Path equals `path` resolves its
// entry names through `resolve` instead of loading a shared object;
// `entry_list` is the built-in list, "VELMORANT" standing for `path`.
struct OwnModule {
  std::string path;
  std::string entry_list;
  std::function<void*(const std::string& name)> resolve;
};

// The texts between "<Dll_Entry>" and "</Dll_Entry>", in order, each cut to
// kEntryLimit bytes; text outside complete blocks is ignored.
std::vector<std::string> TakeEntries(std::string_view text);

// One registered plug-in. Entry points are resolved once at load and never
// change afterwards, so calls need no lock; a record that the registry has
// dropped stays usable for as long as a caller holds it.
class PluginRecord {
 public:
  PluginRecord();
  ~PluginRecord();
  PluginRecord(const PluginRecord&) = delete;
  PluginRecord& operator=(const PluginRecord&) = delete;

  const std::string& key() const { return key_; }
  const std::string& path() const { return path_; }
  const std::string& class_id() const { return class_id_; }
  int kind() const { return kind_; }
  // The exported name looked up for `op`; empty when the operation is unavailable.
  const std::string& entry_name(PluginOp op) const { return names_[static_cast<int>(op)]; }
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

  // Host side of the calls: false with the reason (588, 589, 106 or the
  // plug-in's error text) on failure. Texts that come back null leave the
  // caller's text unchanged; buffers and messages are replaced.
  bool Description(std::string* text, std::string* error) const;
  bool SpecificDescription(const std::string& configuration, std::string* text,
                           std::string* error) const;
  bool ShowProperty(const std::string& configuration, std::string* new_configuration,
                    std::string* error) const;
  bool Wizard(std::string* configuration, std::string* error) const;
  bool GetData(const std::string& configuration, std::string* data, std::string* error) const;
  bool Format(const std::string& configuration, std::string_view data, std::string* message,
              std::string* error) const;
  // Test and Send: `message` is the plug-in's message, or its reason on failure.
  bool Test(const std::string& configuration, std::string_view data, std::string* message) const;
  bool Send(const std::string& configuration, std::string_view data, std::string* message) const;
  bool Cleanup(const std::string& configuration) const;

 private:
  friend class PluginRegistry;
  struct ModuleCloser {
    void operator()(void* handle) const;
  };
  bool Entry(PluginOp op, void** fn, std::string* error) const;
  bool CallWithMessage(PluginOp op, const std::string& configuration, std::string_view data,
                       std::string* message) const;

  std::mutex mutex_;  // parse and load
  std::string key_;
  std::string path_;
  std::string class_id_;
  int kind_ = kInformationPlugin;
  std::array<std::string, kPluginOpCount> names_;
  std::array<void*, kPluginOpCount> entries_{};
  void* delete_str_ = nullptr;
  std::unique_ptr<void, ModuleCloser> module_;
  std::atomic<bool> loaded_{false};
};

// A plug-in offered by a picker.
struct PluginChoice {
  std::shared_ptr<PluginRecord> record;
  std::string description;
};

class PluginRegistry : public PipelinePlugins {
 public:
  // `base_folder` holds plugin.xml.
  PluginRegistry(const std::string& base_folder, OwnModule own, Disk& disk = RealDisk());

  const std::string& registration_file() const { return registration_file_; }

  // Start-up: when empty, registers plugin.xml's entries, then the built-in
  // list with replace on, so a built-in key wins over an external one.
  void Load();
  // Registers the entries of plugin.xml whose keys are new.
  void ReloadRegistrationFile();
  // Parses one entry and puts it under its key. False with 628 (naming the
  // missing tag) or 677 (key taken and `replace` off).
  bool Register(std::string_view entry, bool replace, std::string* key, std::string* error);
  // The record under `key`, loaded; null when there is none or it cannot be
  // loaded (a failed load is retried next time).
  std::shared_ptr<PluginRecord> Find(const std::string& key);
  // The record under `key` as it is, without loading it.
  std::shared_ptr<PluginRecord> Lookup(const std::string& key) const;
  // Registers, loads and describes the plug-in, then records the text in
  // plugin.xml. `result` is the description on success, else 627 filled in.
  bool Install(std::string_view text, bool replace, std::string* result);
  // Installs the first kRegistrationFileLimit bytes of a file; an unreadable
  // file fails without a text.
  bool InstallFromFile(const std::string& path, bool replace, std::string* result);
  // The loadable plug-ins of `kind` with their descriptions, in key order.
  std::vector<PluginChoice> List(int kind);
  // Empties the registry; each module is closed when its last caller lets go.
  void UnloadAll();

  // PipelinePlugins.
  PluginCallResult GetData(const std::string& key, const std::string& configuration) override;
  PluginCallResult Test(const std::string& key, const std::string& configuration,
                        std::string_view data) override;
  PluginCallResult Format(const std::string& key, const std::string& configuration,
                          std::string_view data) override;
  PluginCallResult Send(const std::string& key, const std::string& configuration,
                        std::string_view message) override;

 private:
  bool LoadRecord(PluginRecord& record, std::string* error);
  void RegisterAll(std::string_view text, bool replace);
  bool AppendToRegistrationFile(std::string_view text);

  const std::string registration_file_;
  const OwnModule own_;
  Disk& disk_;
  mutable std::shared_mutex map_mutex_;
  std::map<std::string, std::shared_ptr<PluginRecord>> records_;
  std::mutex load_mutex_;  // one Load or Reload at a time
  std::mutex file_mutex_;  // one append to plugin.xml at a time
};

// The picker's prompt for `kind`; empty for an unknown kind.
const char* PickerPrompt(int kind);
// What the user sees after Install: 629 with the description, or the failure.
std::string InstallOutcome(bool ok, const std::string& result);

}  // namespace vlm
