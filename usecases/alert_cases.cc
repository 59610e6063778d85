/*
 * Use cases on stored notifications: listing, showing, enabling, deleting, duplicating, exporting
 * and running them. Each case on one notification first loads it through ShowAlert, which checks
 * the id, reads the file and lays the engine's queued status over the stored one, then works on
 * that loaded copy. Enabling and duplicating write through SaveAndSchedule, which saves the file
 * before telling the engine. Failures come back as a Refused Outcome with a refusal kind and a
 * message, and a default Outcome means success. A null engine, plug-in set or deleted callback is
 * skipped.
 */
#include "usecases/alert_cases.h"

#include <algorithm>
#include <map>

#include "builtin/plugin_cleanup.h"
#include "delivery/push_secrets.h"
#include "engine/alert_import.h"
#include "engine/alert_limits.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "usecases/usecase_messages.h"

namespace vlm {
namespace {

// The queue's view of a notification: its newest status and earliest due time.
struct QueueEntry {
  AlertStatus status;
  TimeStamp due = 0;
};

// Maps each queued notification's id to one entry. With no engine the map is empty, so lists and
// sheets show the stored status only.
std::map<std::string, QueueEntry> QueueById(Engine* engine) {
  std::map<std::string, QueueEntry> by_id;
  if (engine == nullptr) return by_id;
  for (Job& job : engine->QueuedJobs()) {
    // try_emplace adds an entry only for an id's first job, and later jobs overwrite just the
    // status. With jobs A due 5 then A due 9, the entry keeps due 5 and the second job's status.
    auto [it, added] = by_id.try_emplace(job.record.id);
    // Jobs come in due order: the first is the earliest, the last the newest status.
    if (added) it->second.due = job.due;
    it->second.status = std::move(job.record.status);
  }
  return by_id;
}

}  // namespace

bool IsAlertId(std::string_view id) {
  // The id becomes part of a file path in ShowAlert. Only 1 to 100 letters, digits, '-', '_' and
  // braces pass, so dots and path separators never reach the path.
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '{' || c == '}';
  });
}

std::vector<ListedAlert> ListAlerts(const Workspace& ws, std::vector<UnreadableAlert>* unreadable) {
  return ListLoaded(ws, LoadAllAlerts(ws.store, ws.folders.data, unreadable));
}

// The records are taken by value and moved into the list. Only queued ones get the engine's
// status, queued and next_due.
std::vector<ListedAlert> ListLoaded(const Workspace& ws, std::vector<AlertRecord> records) {
  const std::map<std::string, QueueEntry> queue = QueueById(ws.engine);
  std::vector<ListedAlert> list;
  list.reserve(records.size());
  for (AlertRecord& record : records) {
    ListedAlert item;
    if (const auto it = queue.find(record.id); it != queue.end()) {
      record.status = it->second.status;
      item.queued = true;
      item.next_due = it->second.due;
    }
    item.record = std::move(record);
    list.push_back(std::move(item));
  }
  return list;
}

void SortByName(std::vector<ListedAlert>* list) {
  // A stable sort, so names equal apart from ASCII case keep their loaded order.
  std::stable_sort(list->begin(), list->end(), [](const ListedAlert& a, const ListedAlert& b) {
    return LowerAscii(a.record.name) < LowerAscii(b.record.name);
  });
}

Outcome ShowAlert(const Workspace& ws, std::string_view id, AlertRecord* record) {
  const std::string text_id(id);
  std::string reason;
  AlertRecord loaded;
  if (!IsAlertId(id) ||
      !LoadAlertFile(ws.store, AlertFilePath(ws.folders.data, text_id), {}, &loaded, &reason)) {
    return Refused(Refusal::kNoSuchAlert, FormatMessage(msg::kUiNoSuchAlert, text_id.c_str()),
                   std::move(reason));
  }
  const std::map<std::string, QueueEntry> queue = QueueById(ws.engine);
  // The lookup uses the id read from the file, not the id that was asked for.
  if (const auto it = queue.find(loaded.id); it != queue.end()) loaded.status = it->second.status;
  *record = std::move(loaded);
  return {};
}

Outcome SaveAndSchedule(const Workspace& ws, const AlertRecord& record) {
  std::string reason;
  if (!SaveAlert(ws.store, record, ws.folders.data, &reason)) {
    return Refused(Refusal::kCannotSave, FormatMessage(msg::kUiCannotSave, reason.c_str()), reason);
  }
  // The engine hears of the change only after the file is saved. A failed save leaves the engine's
  // schedule as it was.
  if (ws.engine != nullptr) ws.engine->Update(record);
  return {};
}

Outcome SetAlertEnabled(const Workspace& ws, std::string_view id, bool enabled,
                        AlertRecord* record) {
  AlertRecord alert;
  if (Outcome shown = ShowAlert(ws, id, &alert); !shown.ok()) return shown;
  // State 0 means enabled, as RunAlerts also runs only state 0. The other status fields are saved
  // unchanged.
  alert.status.state = enabled ? 0 : 1;
  if (Outcome saved = SaveAndSchedule(ws, alert); !saved.ok()) return saved;
  if (record != nullptr) *record = std::move(alert);
  return {};
}

Outcome DeleteAlert(const Workspace& ws, std::string_view id, AlertRecord* record) {
  AlertRecord alert;
  if (Outcome shown = ShowAlert(ws, id, &alert); !shown.ok()) return shown;
  // The engine forgets the notification before its plug-in data, files and made temp files are
  // removed, and the deleted callback runs last with the id.
  if (ws.engine != nullptr) ws.engine->Remove(alert.id);
  if (ws.plugins != nullptr) CleanupDeletedAlert(*ws.plugins, alert);
  DeleteAlertFiles(ws.store, ws.folders.data, alert.id);
  RemoveMadeFiles(*ws.store.disk, ws.folders.temp, alert.id, alert.script_delete);
  if (ws.deleted) ws.deleted(alert.id);
  if (record != nullptr) *record = std::move(alert);
  return {};
}

Outcome DuplicateAlert(const Workspace& ws, std::string_view id, AlertRecord* copy) {
  AlertRecord alert;
  if (Outcome shown = ShowAlert(ws, id, &alert); !shown.ok()) return shown;
  alert.id = NewId();
  alert.name = FormatMessage(msg::kUiCopyName, alert.name.c_str());
  // The copy keeps only the enabled state. Every other status field starts from a fresh
  // AlertStatus, and the creation time is now.
  AlertStatus fresh;
  fresh.state = alert.status.state;
  alert.status = fresh;
  alert.schedule.create_time = Now();
  // The helper files belong to the original; the copy must not delete them.
  alert.script_delete.clear();
  if (Outcome saved = SaveAndSchedule(ws, alert); !saved.ok()) return saved;
  if (copy != nullptr) *copy = std::move(alert);
  return {};
}

Outcome ExportAlertText(const Workspace& ws, std::string_view id, std::string* text,
                        AlertRecord* record, bool include_secrets) {
  AlertRecord alert;
  if (Outcome shown = ShowAlert(ws, id, &alert); !shown.ok()) return shown;
  // Secrets are stripped from this copy only, so `record` receives the full loaded notification.
  AlertRecord shared = alert;
  if (!include_secrets) {
    for (PluginSlot* slot : {&shared.send, &shared.fail_notice_config}) {
      slot->configuration = WithoutSecrets(slot->key, slot->configuration);
    }
  }
  std::string exported = AlertText(shared, true);
  // What could not be imported again is not handed out.
  if (exported.size() > kMaxFileText) {
    return Refused(Refusal::kTooLarge,
                   FormatMessage(msg::kUiExportTooLarge, static_cast<int>(kMaxFileText)));
  }
  *text = std::move(exported);
  if (record != nullptr) *record = std::move(alert);
  return {};
}

Outcome ExportAlertFile(const Workspace& ws, std::string_view id, const std::string& path,
                        bool include_secrets) {
  std::string text;
  if (Outcome exported = ExportAlertText(ws, id, &text, nullptr, include_secrets); !exported.ok()) {
    return exported;
  }
  std::string reason;
  if (!ws.store.disk->WriteFile(path, text, &reason)) {
    return Refused(Refusal::kCannotWrite, reason, reason);
  }
  return {};
}

Outcome RunAlerts(const Workspace& ws, const RunRequest& request, std::vector<AlertRecord>* records,
                  std::vector<RunResult>* results) {
  records->clear();
  results->clear();
  if (request.all) {
    for (ListedAlert& item : ListAlerts(ws)) {
      // With `all`, disabled notifications are skipped silently instead of refused.
      if (item.record.status.state == 0) records->push_back(std::move(item.record));
    }
  } else {
    AlertRecord record;
    if (Outcome shown = ShowAlert(ws, request.id, &record); !shown.ok()) return shown;
    // Running it would count a send past its limit or alert for a
    // notification the user switched off.
    const bool disabled = record.status.state != 0;
    // The record is still handed back when the run is refused for being disabled, so the caller
    // can name it.
    records->push_back(std::move(record));
    if (disabled && !request.force) return Refused(Refusal::kDisabled, "");
  }
  if (ws.engine != nullptr && !records->empty()) {
    *results = ws.engine->RunNow(*records, request.parallel);
  }
  // A single requested run that produced no result, for example with no engine, is reported as an
  // internal error.
  if (!request.all && results->empty()) {
    return Refused(Refusal::kNotRun, Message(msg::kUiInternalError));
  }
  return {};
}

}  // namespace vlm
