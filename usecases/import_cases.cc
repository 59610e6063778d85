/*
 * Turns notification text or a named file into a saved, scheduled notification, or works out
 * beforehand what that would give. The preview runs the loader against a copy of the store whose
 * disk is a PreviewDisk, so reads reach the real files while every write is only recorded. Both
 * real imports load and then go through SaveImported, which removes the helper files of a refused
 * save. The preview's record id can be handed to ImportAlertText so the real import writes its
 * helper files at the previewed paths.
 */
#include "usecases/import_cases.h"

#include <algorithm>

#include "engine/alert_import.h"
#include "engine/alert_limits.h"
#include "platform/file_cipher.h"
#include "platform/messages.h"
#include "usecases/alert_cases.h"
#include "usecases/config_wizard.h"
#include "usecases/usecase_messages.h"

namespace vlm {
namespace {

// Reads through to the real disk and records what would be written, so that
// an import can be previewed without leaving files behind.
class PreviewDisk : public Disk {
 public:
  // Holds only a reference, so the real disk must outlive the preview.
  explicit PreviewDisk(Disk& real) : real_(real) {}

  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override {
    return real_.ReadFile(path, limit, contents, error);
  }
  bool WriteFileMode(const std::string& path, std::string_view contents, unsigned,
                     std::string*) override {
    // The mode is ignored and each write is appended, so a path written twice appears twice, in
    // call order; returning true lets the loader go on as if the file were saved.
    written.emplace_back(path, std::string(contents));
    return true;
  }
  bool AppendFile(const std::string& path, std::string_view bytes, std::string*) override {
    // An append is kept as its own entry holding only the appended bytes, not merged into an
    // earlier write of the same path.
    written.emplace_back(path, std::string(bytes));
    return true;
  }
  // Removing and making folders report success and touch nothing, so the preview leaves the disk
  // as it was.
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

  // Path and contents pairs in the order the loader wrote them.
  std::vector<std::pair<std::string, std::string>> written;

 private:
  Disk& real_;
};

Outcome Malformed(const std::string& reason) {
  // The parser's reason goes both into the numbered message and into the detail.
  return Refused(Refusal::kMalformed, FormatMessage(msg::kImportMalformed, reason.c_str()), reason);
}

Outcome SaveImported(const Workspace& ws, const AlertRecord& record) {
  Outcome saved = SaveAndSchedule(ws, record);
  // Refused: the helper files its scripts wrote go too.
  if (!saved.ok()) RemoveAllMadeFiles(*ws.store.disk, ws.folders.temp, record.id);
  return saved;
}

}  // namespace

std::string UploadedAlertText(std::string_view bytes) {
  // find gives npos when there is no NUL, and min then keeps the whole size; for "ab\0cd" the text
  // is "ab". Only this prefix is searched for the tags.
  const std::string_view text = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
  if (text.find("<alert_config>") != std::string_view::npos ||
      text.find("<alert>") != std::string_view::npos) {
    return std::string(text);
  }
  // With neither tag, all the bytes, including any after a NUL, go to Decipher.
  return Decipher(ImportContext(), bytes);
}

Outcome PreviewImport(const Workspace& ws, std::string_view text, ImportPreview* preview) {
  PreviewDisk disk(*ws.store.disk);
  // A copy, so ws.store keeps its real disk; the copy and the PreviewDisk both live only within
  // this call.
  AlertStore store = ws.store;
  store.disk = &disk;
  std::string reason;
  if (!LoadAlertText(store, text, {.is_import = true, .quiet = true}, &preview->record, &reason)) {
    return Malformed(reason);
  }
  // Told now rather than after the user said yes.
  if (!CheckStoredAlertSize(preview->record, &reason)) {
    // The size check's reason serves as both message and detail.
    return Refused(Refusal::kTooLarge, reason, reason);
  }
  // The record of what the notification made is ours, not the import's.
  const std::string record_path = MadeFilesRecord(ws.folders.temp, preview->record.id);
  // The contents are moved out; the entry for the made-files record is skipped.
  for (auto& [path, contents] : disk.written) {
    if (path != record_path) preview->written_files.emplace_back(path, std::move(contents));
  }
  return {};
}

Outcome ImportAlertText(const Workspace& ws, std::string_view text, AlertRecord* saved,
                        std::string_view id) {
  AlertRecord record;
  std::string reason;
  // Passing the preview's id keeps the helper files at the paths the preview showed.
  if (!LoadAlertText(ws.store, text, {.is_import = true, .quiet = true, .import_id = id}, &record,
                     &reason)) {
    return Malformed(reason);
  }
  // On a refusal `saved` is left untouched.
  if (Outcome stored = SaveImported(ws, record); !stored.ok()) return stored;
  *saved = std::move(record);
  return {};
}

Outcome ImportAlertFile(const Workspace& ws, const std::string& path, bool quiet,
                        AlertRecord* saved, std::string* wizard_text) {
  std::string probe;
  std::string reason;
  // Reading at most one byte only proves the file can be read, so an unreadable file gets the
  // disk's reason rather than a parse error.
  if (!ws.store.disk->ReadFile(path, 1, &probe, &reason)) {
    return Refused(Refusal::kCannotRead, reason, reason);
  }
  if (!quiet) {
    // The wizard's questions are asked in the main window's pages.
    std::string bytes;
    // When this fuller read fails, the wizard check is skipped and LoadAlertFile below reads the
    // file itself.
    if (ws.store.disk->ReadFile(path, kMaxFileText, &bytes, &reason)) {
      std::string text = UploadedAlertText(bytes);
      // `wizard_text` is set only on this path.
      if (HasConfigWizard(text)) {
        *wizard_text = std::move(text);
        return Refused(Refusal::kNeedsWindow, Message(msg::kWizardNeedsWindow));
      }
    }
  }
  AlertRecord record;
  if (!LoadAlertFile(ws.store, path, {.is_import = true, .quiet = quiet}, &record, &reason)) {
    return Malformed(reason);
  }
  if (Outcome stored = SaveImported(ws, record); !stored.ok()) return stored;
  *saved = std::move(record);
  return {};
}

AlertSummary SummarizeImported(const Workspace& ws, const AlertRecord& record) {
  std::vector<std::pair<std::string, std::string>> made;
  // Only the paths are known here, so each file's contents are left empty.
  for (std::string& path : MadeFiles(*ws.store.disk, ws.folders.temp, record.id)) {
    made.emplace_back(std::move(path), "");
  }
  return SummarizeAlert(record, *ws.plugins, std::move(made));
}

}  // namespace vlm
