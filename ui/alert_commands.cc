/*
 * Answers the main window's requests about notifications by calling the workspace use cases and
 * turning each Outcome into true, or false with its reason in `error`. Most calls hand the host on
 * as its Workspace part. Two do more than pass through. Saving a schedule loads the record, checks
 * the publisher's lock on the start date, and then saves and reschedules it. A test run asks the
 * engine for one forced run and hands back the first result.
 */
#include "ui/alert_commands.h"

#include "platform/messages.h"
#include "ui/page_messages.h"
#include "ui/publisher_update.h"

namespace vlm {
namespace {

// `error` is written only on failure and left untouched on success, so it must point somewhere
// whenever the outcome can fail.
bool Told(const Outcome& outcome, std::string* error) {
  if (!outcome.ok()) *error = outcome.reason;
  return outcome.ok();
}

}  // namespace

std::vector<ListedAlert> ListAlerts(const WebUiHost& host,
                                    std::vector<UnreadableAlert>* unreadable) {
  // The cast picks the Workspace overload; without it the call would match this very function and
  // recurse.
  std::vector<ListedAlert> list = ListAlerts(static_cast<const Workspace&>(host), unreadable);
  SortByName(&list);
  return list;
}

bool LoadAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
               std::string* error) {
  return Told(ShowAlert(host, id, record), error);
}

bool SetAlertEnabled(const WebUiHost& host, std::string_view id, bool enabled, AlertRecord* record,
                     std::string* error) {
  return Told(SetAlertEnabled(static_cast<const Workspace&>(host), id, enabled, record), error);
}

bool DeleteAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
                 std::string* error) {
  return Told(DeleteAlert(static_cast<const Workspace&>(host), id, record), error);
}

bool DuplicateAlert(const WebUiHost& host, std::string_view id, AlertRecord* copy,
                    std::string* error) {
  return Told(DuplicateAlert(static_cast<const Workspace&>(host), id, copy), error);
}

bool ExportAlertText(const WebUiHost& host, std::string_view id, std::string* text,
                     AlertRecord* record, std::string* error, bool include_secrets) {
  return Told(
      ExportAlertText(static_cast<const Workspace&>(host), id, text, record, include_secrets),
      error);
}

bool SaveAlertSchedule(const WebUiHost& host, std::string_view id, const ScheduleRecord& schedule,
                       std::string* error) {
  AlertRecord alert;
  if (!LoadAlert(host, id, &alert, error)) return false;
  // Integer division by kTicksPerDay compares whole days only. Moving a kept start from 08:00 to
  // 17:00 of the same day passes, while moving it to the next day is refused.
  if (KeptByPublisher(alert, kProtectStartDate) &&
      schedule.start / kTicksPerDay != alert.schedule.start / kTicksPerDay) {
    *error = Message(msg::kUiPartKept);
    return false;
  }
  alert.schedule = schedule;
  // The whole loaded record is saved, with only its schedule replaced.
  return Told(SaveAndSchedule(host, alert), error);
}

bool TestRunAlert(const WebUiHost& host, std::string_view id, RunResult* result,
                  AlertRecord* record, std::string* error) {
  std::vector<AlertRecord> records;
  std::vector<RunResult> results;
  // The run is asked for this one id, and `force` runs it even when disabled.
  if (!Told(RunAlerts(host, {.id = std::string(id), .force = true}, &records, &results), error)) {
    return false;
  }
  *result = std::move(results.front());
  // The caller may pass a null `record` to skip the copy.
  if (record != nullptr) *record = std::move(records.front());
  return true;
}

bool PreviewImport(const WebUiHost& host, std::string_view text, ImportPreview* preview,
                   std::string* error) {
  return Told(PreviewImport(static_cast<const Workspace&>(host), text, preview), error);
}

bool ImportAlert(const WebUiHost& host, std::string_view text, AlertRecord* saved,
                 std::string* error, std::string_view id) {
  return Told(ImportAlertText(host, text, saved, id), error);
}

}  // namespace vlm
