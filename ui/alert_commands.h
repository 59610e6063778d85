// What the main window does to the notifications of the data folder. Each
// command keeps the files, the engine's queue and the plug-ins' own data in
// step, and loads the notification afresh by id, so a stale page cannot
// write old data back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "ui/ui_host.h"

namespace vlm {

// Ids the UI accepts in its addresses: letters, digits, '-', '_', '{', '}'
// (never a path separator or a dot), 1 to 100 of them.
bool IsAlertId(std::string_view id);

// A notification as the list shows it. While it is queued, the status that
// travels with its job is newer than its status file and is used instead.
struct ListedAlert {
  AlertRecord record;
  bool queued = false;
  TimeStamp next_due = 0;  // the earliest queued run; 0 when not queued
};
// Every notification of the data folder, by name (A-Z case folded); the
// files that do not load go to `unreadable` when it is given.
std::vector<ListedAlert> ListAlerts(const WebUiHost& host,
                                    std::vector<UnreadableAlert>* unreadable = nullptr);

// Loads one notification with its current status; false with message 3003
// when there is none.
bool LoadAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
               std::string* error);

// Each of these loads the notification by id; `record` (may be null) gets
// it as it is afterwards (for Delete: as it was).
bool SetAlertEnabled(const WebUiHost& host, std::string_view id, bool enabled,
                     AlertRecord* record, std::string* error);
// Takes the notification out of the queue, lets every plug-in clean up,
// removes its files and the helper files its import made (only those it is
// recorded to have made: the list comes from an imported text).
bool DeleteAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
                 std::string* error);
// A copy with a new id, "Copy of <name>" and a fresh status, saved and
// scheduled.
bool DuplicateAlert(const WebUiHost& host, std::string_view id, AlertRecord* copy,
                    std::string* error);
// The plain export text, without id; refused when larger than an alert file
// may be, as it could not be imported again.
bool ExportAlertText(const WebUiHost& host, std::string_view id, std::string* text,
                     AlertRecord* record, std::string* error);
bool SaveAlertSchedule(const WebUiHost& host, std::string_view id, const ScheduleRecord& schedule,
                       std::string* error);
// Runs the notification now through the engine (status, reschedule and run
// log recorded as for a scheduled run).
bool TestRunAlert(const WebUiHost& host, std::string_view id, RunResult* result,
                  AlertRecord* record, std::string* error);

// The text of an uploaded notification file: plain as exported, or
// enciphered as downloaded.
std::string UploadedAlertText(std::string_view bytes);

// What importing `text` would give, worked out without writing anything:
// the record and the files its script includes would write. Refused, like
// the import itself, when the stored file would not load whole.
struct ImportPreview {
  AlertRecord record;
  std::vector<std::pair<std::string, std::string>> written_files;  // path, contents
};
bool PreviewImport(const WebUiHost& host, std::string_view text, ImportPreview* preview,
                   std::string* error);
// Imports for real: parses, saves into the data folder and schedules. `id`,
// when given, is the id a preview of the same text had, so that the helper
// files land where the preview said. A refused save leaves no helper file.
bool ImportAlert(const WebUiHost& host, std::string_view text, AlertRecord* saved,
                 std::string* error, std::string_view id = {});

}  // namespace vlm
