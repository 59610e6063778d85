#include "ui/alert_commands.h"

#include <algorithm>
#include <map>

#include "builtin/plugin_cleanup.h"
#include "engine/alert_import.h"
#include "engine/alert_limits.h"
#include "platform/file_cipher.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "ui/page_messages.h"
#include "ui/publisher_update.h"

namespace vlm {
namespace {

// Reads through to the real disk and records what would be written, so that
// an import can be previewed without leaving files behind.
class PreviewDisk : public Disk {
 public:
  explicit PreviewDisk(Disk& real) : real_(real) {}

  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override {
    return real_.ReadFile(path, limit, contents, error);
  }
  bool WriteFileMode(const std::string& path, std::string_view contents, unsigned,
                     std::string*) override {
    written.emplace_back(path, std::string(contents));
    return true;
  }
  bool AppendFile(const std::string& path, std::string_view bytes, std::string*) override {
    written.emplace_back(path, std::string(bytes));
    return true;
  }
  bool RemoveFile(const std::string&) override { return true; }
  bool FileModifiedTime(const std::string& path, TimeStamp* stamp) override {
    return real_.FileModifiedTime(path, stamp);
  }
  bool ListFiles(const std::string& folder, std::vector<std::string>* names) override {
    return real_.ListFiles(folder, names);
  }
  bool MakeDirs(const std::string&, std::string*) override { return true; }
  bool IsDirectory(const std::string& path) override { return real_.IsDirectory(path); }
  bool FileExists(const std::string& path) override { return real_.FileExists(path); }
  bool PathExists(const std::string& path) override { return real_.PathExists(path); }
  bool ResolvePath(const std::string& path, std::string* resolved) override {
    return real_.ResolvePath(path, resolved);
  }

  std::vector<std::pair<std::string, std::string>> written;

 private:
  Disk& real_;
};

std::string Folded(std::string_view text) { return LowerAscii(text); }

// The queue's view of a notification: its newest status and earliest due time.
struct QueueEntry {
  AlertStatus status;
  TimeStamp due = 0;
};

std::map<std::string, QueueEntry> QueueById(Engine* engine) {
  std::map<std::string, QueueEntry> by_id;
  if (engine == nullptr) return by_id;
  for (Job& job : engine->QueuedJobs()) {
    auto [it, added] = by_id.try_emplace(job.record.id);
    // Jobs come in due order: the first is the earliest, the last the newest status.
    if (added) it->second.due = job.due;
    it->second.status = std::move(job.record.status);
  }
  return by_id;
}

bool SaveAndSchedule(const WebUiHost& host, const AlertRecord& record, std::string* error) {
  std::string reason;
  if (!SaveAlert(host.store, record, host.folders.data, &reason)) {
    *error = FormatMessage(msg::kUiCannotSave, reason.c_str());
    return false;
  }
  if (host.engine != nullptr) host.engine->Update(record);
  return true;
}

}  // namespace

bool IsAlertId(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '{' || c == '}';
  });
}

std::vector<ListedAlert> ListAlerts(const WebUiHost& host,
                                    std::vector<UnreadableAlert>* unreadable) {
  const std::map<std::string, QueueEntry> queue = QueueById(host.engine);
  std::vector<ListedAlert> list;
  for (AlertRecord& record : LoadAllAlerts(host.store, host.folders.data, unreadable)) {
    ListedAlert item;
    if (const auto it = queue.find(record.id); it != queue.end()) {
      record.status = it->second.status;
      item.queued = true;
      item.next_due = it->second.due;
    }
    item.record = std::move(record);
    list.push_back(std::move(item));
  }
  std::stable_sort(list.begin(), list.end(), [](const ListedAlert& a, const ListedAlert& b) {
    return Folded(a.record.name) < Folded(b.record.name);
  });
  return list;
}

bool LoadAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
               std::string* error) {
  const std::string text_id(id);
  std::string reason;
  AlertRecord loaded;
  if (!IsAlertId(id) || !LoadAlertFile(host.store, AlertFilePath(host.folders.data, text_id), {},
                                       &loaded, &reason)) {
    *error = FormatMessage(msg::kUiNoSuchAlert, text_id.c_str());
    return false;
  }
  const std::map<std::string, QueueEntry> queue = QueueById(host.engine);
  if (const auto it = queue.find(loaded.id); it != queue.end()) loaded.status = it->second.status;
  *record = std::move(loaded);
  return true;
}

bool SetAlertEnabled(const WebUiHost& host, std::string_view id, bool enabled,
                     AlertRecord* record, std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  alert.status.state = enabled ? 0 : 1;
  if (!SaveAndSchedule(host, alert, error)) return false;
  if (record != nullptr) *record = std::move(alert);
  return true;
}

bool DeleteAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
                 std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  if (host.engine != nullptr) host.engine->Remove(alert.id);
  if (host.plugins != nullptr) CleanupDeletedAlert(*host.plugins, alert);
  DeleteAlertFiles(host.store, host.folders.data, alert.id);
  RemoveMadeFiles(*host.store.disk, host.folders.temp, alert.id, alert.script_delete);
  if (record != nullptr) *record = std::move(alert);
  return true;
}

bool DuplicateAlert(const WebUiHost& host, std::string_view id, AlertRecord* copy,
                    std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  alert.id = NewId();
  alert.name = FormatMessage(msg::kUiCopyName, alert.name.c_str());
  AlertStatus fresh;
  fresh.state = alert.status.state;
  alert.status = fresh;
  alert.schedule.create_time = Now();
  // The helper files belong to the original; the copy must not delete them.
  alert.script_delete.clear();
  if (!SaveAndSchedule(host, alert, error)) return false;
  if (copy != nullptr) *copy = std::move(alert);
  return true;
}

bool ExportAlertText(const WebUiHost& host, std::string_view id, std::string* text,
                     AlertRecord* record, std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  std::string exported = AlertText(alert, true);
  if (exported.size() > kMaxFileText) {
    *error = FormatMessage(msg::kUiExportTooLarge, static_cast<int>(kMaxFileText));
    return false;
  }
  *text = std::move(exported);
  if (record != nullptr) *record = std::move(alert);
  return true;
}

bool SaveAlertSchedule(const WebUiHost& host, std::string_view id, const ScheduleRecord& schedule,
                       std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  // A kept start date keeps its day; its time of day may change.
  if (KeptByPublisher(alert, kProtectStartDate) &&
      schedule.start / kTicksPerDay != alert.schedule.start / kTicksPerDay) {
    *error = Message(msg::kUiPartKept);
    return false;
  }
  alert.schedule = schedule;
  return SaveAndSchedule(host, alert, error);
}

bool TestRunAlert(const WebUiHost& host, std::string_view id, RunResult* result,
                  AlertRecord* record, std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  std::vector<RunResult> results;
  if (host.engine != nullptr) results = host.engine->RunNow({alert}, 1);
  if (results.empty()) {
    *error = Message(msg::kUiInternalError);
    return false;
  }
  *result = std::move(results.front());
  if (record != nullptr) *record = std::move(alert);
  return true;
}

std::string UploadedAlertText(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
  if (text.find("<alert_config>") != std::string_view::npos ||
      text.find("<alert>") != std::string_view::npos) {
    return std::string(text);
  }
  return Decipher(ImportContext(), bytes);
}

bool PreviewImport(const WebUiHost& host, std::string_view text, ImportPreview* preview,
                   std::string* error) {
  PreviewDisk disk(*host.store.disk);
  AlertStore store = host.store;
  store.disk = &disk;
  std::string reason;
  if (!LoadAlertText(store, text, {.is_import = true, .quiet = true}, &preview->record, &reason)) {
    *error = FormatMessage(msg::kImportMalformed, reason.c_str());
    return false;
  }
  // Told now rather than after the user said yes.
  if (!CheckStoredAlertSize(preview->record, error)) return false;
  // The record of what the notification made is ours, not the import's.
  const std::string record_path = MadeFilesRecord(host.folders.temp, preview->record.id);
  for (auto& [path, contents] : disk.written) {
    if (path != record_path) preview->written_files.emplace_back(path, std::move(contents));
  }
  return true;
}

bool ImportAlert(const WebUiHost& host, std::string_view text, AlertRecord* saved,
                 std::string* error, std::string_view id) {
  AlertRecord record;
  std::string reason;
  if (!LoadAlertText(host.store, text, {.is_import = true, .quiet = true, .import_id = id},
                     &record, &reason)) {
    *error = FormatMessage(msg::kImportMalformed, reason.c_str());
    return false;
  }
  if (!SaveAndSchedule(host, record, error)) {
    // Refused: the helper files its scripts wrote go too.
    RemoveAllMadeFiles(*host.store.disk, host.folders.temp, record.id);
    return false;
  }
  *saved = std::move(record);
  return true;
}

}  // namespace vlm
