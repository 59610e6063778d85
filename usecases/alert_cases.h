// What may be done to the notifications of the data folder: list, show,
// enable or disable, delete, duplicate, export and run. Each loads the
// notification afresh by id (a stale caller cannot write old data back) and
// keeps the files, the engine's queue and the plug-ins' own data in step.
// Failures come back as an Outcome; nothing here prints or forms pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "usecases/workspace.h"

namespace vlm {

// Ids that name a notification: letters, digits, '-', '_', '{', '}' (never
// a path separator or a dot), 1 to 100 of them. Every use case taking an id
// refuses any other.
bool IsAlertId(std::string_view id);

// A notification as a list shows it. While it is queued, the status that
// travels with its job is newer than its status file and is used instead.
struct ListedAlert {
  AlertRecord record;
  bool queued = false;
  TimeStamp next_due = 0;  // the earliest queued run; 0 when not queued
};
// Every notification of the data folder, in the order of its file names;
// the files that do not load go to `unreadable` when it is given.
std::vector<ListedAlert> ListAlerts(const Workspace& ws,
                                    std::vector<UnreadableAlert>* unreadable = nullptr);
// Records already loaded from the data folder, listed as ListAlerts lists
// them (queued ones with the status and due time of their jobs).
std::vector<ListedAlert> ListLoaded(const Workspace& ws, std::vector<AlertRecord> records);
// The same list ordered by name (A-Z case folded), as the main window shows it.
void SortByName(std::vector<ListedAlert>* list);

// One notification with its newest status; kNoSuchAlert (message 3003, the
// loader's reason as detail) when there is none.
Outcome ShowAlert(const Workspace& ws, std::string_view id, AlertRecord* record);

// Saves into the data folder and, with an engine, schedules; kCannotSave
// (message 3009) when the folder refuses.
Outcome SaveAndSchedule(const Workspace& ws, const AlertRecord& record);

// Each of these loads the notification by id; `record` (may be null) gets
// it as it is afterwards (for Delete: as it was).
Outcome SetAlertEnabled(const Workspace& ws, std::string_view id, bool enabled,
                        AlertRecord* record);
// Takes the notification out of the queue, lets every plug-in clean up,
// removes its files and the helper files its import made (only those it is
// recorded to have made: the list comes from an imported text), then tells
// the workspace's `deleted`.
Outcome DeleteAlert(const Workspace& ws, std::string_view id, AlertRecord* record);
// A copy with a new id, "Copy of <name>" and a fresh status, saved and
// scheduled.
Outcome DuplicateAlert(const Workspace& ws, std::string_view id, AlertRecord* copy);

// The plain export text, without id; kTooLarge (message 3016) when larger
// than an alert file may be, as it could not be imported again. Unless
// `include_secrets`, the senders' secrets are left out and marked as removed
// (delivery/push_secrets.h).
Outcome ExportAlertText(const Workspace& ws, std::string_view id, std::string* text,
                        AlertRecord* record, bool include_secrets = false);
// The same rules, the plain text written to a file;
// kCannotWrite with the disk's reason as detail.
Outcome ExportAlertFile(const Workspace& ws, std::string_view id, const std::string& path,
                        bool include_secrets = false);

// Runs notifications now through the engine (status, reschedule and run log
// recorded as for a scheduled run): the one named by `id`, or with `all`
// every enabled one. A disabled or finished notification named by id runs
// only when forced, else kDisabled with it in `records`. Results come back
// in the order of `records`; kNotRun (message 3032) when an id gave none.
struct RunRequest {
  std::string id;
  bool all = false;
  bool force = false;
  int parallel = 1;
};
Outcome RunAlerts(const Workspace& ws, const RunRequest& request, std::vector<AlertRecord>* records,
                  std::vector<RunResult>* results);

}  // namespace vlm
