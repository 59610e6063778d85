#include "app/commands.h"

#include <algorithm>

#include "engine/status_journal.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "usecases/alert_cases.h"
#include "usecases/import_cases.h"
#include "usecases/plugin_cases.h"

namespace vlm {
namespace {

// The next time the notification falls due, as the engine places it.
std::string NextDueText(const AlertRecord& record, TimeStamp now) {
  if (record.status.state != 0) return "-";
  const TimeStamp midnight = StartOfDay(now);
  const TimeStamp from = record.status.query_time < midnight
                             ? midnight
                             : record.status.query_time + 5 * kTicksPerSecond;
  TimeStamp next = 0;
  if (NextOccurrence(record.schedule, from, &next) != NextAnswer::kFound) return "-";
  if (next < now && NextOccurrence(record.schedule, now, &next) != NextAnswer::kFound) return "-";
  return FormatTimeStamp(next);
}

const char* OutcomeText(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSent: return "sent";
    case RunOutcome::kNotSent: return "not sent";
    case RunOutcome::kFailed: return "failed";
  }
  return "failed";
}

Workspace WorkspaceOf(Startup& startup, Engine* engine) {
  return {startup.folders(), startup.store, startup.plugins.get(), engine};
}

}  // namespace

int ListCommand(Startup& startup, std::string* out) {
  const TimeStamp now = Now();
  // The running instance's newest statuses may still be in its journal only.
  const StatusJournalView journal(*startup.store.disk, startup.folders().data);
  for (const ListedAlert& item : ListAlerts(WorkspaceOf(startup, nullptr))) {
    const AlertRecord& r = item.record;
    *out += StrPrintf("%s\t%s\t%d\t%s\n", r.id.c_str(), r.name.c_str(), r.status.state,
                      NextDueText(r, now).c_str());
  }
  return 0;
}

int ExportCommand(Startup& startup, const std::string& id, const std::string& path,
                  std::string* out) {
  const Outcome exported = ExportAlertFile(WorkspaceOf(startup, nullptr), id, path);
  if (exported.refusal == Refusal::kNoSuchAlert) {
    *out += "velmorant: no notification " + id + " in " + startup.folders().data +
            (exported.detail.empty() ? "" : ": " + exported.detail) + "\n";
    return 1;
  }
  if (!exported.ok()) {
    *out += "velmorant: cannot export to " + path + ": " + exported.reason + "\n";
    return 1;
  }
  return 0;
}

int ImportCommand(Startup& startup, Engine* engine, const std::string& path, bool quiet,
                  std::string* out, const WizardHandoff& handoff) {
  Workspace ws = WorkspaceOf(startup, engine);
  if (!quiet) {
    ws.store.show_message = [out](const std::string&, const std::string& text) {
      *out += text + "\n";
    };
  }
  AlertRecord record;
  std::string wizard_text;
  const Outcome imported = ImportAlertFile(ws, path, quiet, &record, &wizard_text);
  switch (imported.refusal) {
    case Refusal::kNone: break;
    case Refusal::kNeedsWindow:
      if (!handoff) {
        *out += imported.reason + "\n";
        return 1;
      }
      return handoff(wizard_text, path, out) ? 0 : 1;
    case Refusal::kCannotRead:
    case Refusal::kCannotSave: *out += "Failed: " + imported.detail + "\n"; return 1;
    default: *out += imported.reason + "\n"; return 1;
  }
  *out += FormatMessage(msg::kImportSaved, record.name.c_str()) + "\n";
  // What the window's import shows before saving: every program it may run
  // and every file it writes or deletes.
  if (ws.plugins != nullptr) {
    for (const std::string& line : ActionLines(SummarizeImported(ws, record))) {
      *out += line + "\n";
    }
  }
  return 0;
}

int RunCommand(Startup& startup, Engine& engine, const std::string& which, bool force,
               std::string* out) {
  std::vector<AlertRecord> records;
  std::vector<RunResult> results;
  const Outcome ran = RunAlerts(WorkspaceOf(startup, &engine),
                                {.id = which,
                                 .all = which == "all",
                                 .force = force,
                                 .parallel = startup.settings.settings().thread_amount},
                                &records, &results);
  if (ran.refusal == Refusal::kDisabled) {
    *out += "velmorant: notification " + which + " (" + records.front().name +
            ") is disabled; --force runs it anyway\n";
    return 1;
  }
  if (!ran.ok()) {
    *out += "velmorant: no notification " + which + " in " + startup.folders().data + "\n";
    return 1;
  }
  for (size_t i = 0; i < results.size(); ++i) {
    *out += StrPrintf("%s\t%s\t%s\n", results[i].id.c_str(), records[i].name.c_str(),
                      OutcomeText(results[i].outcome));
  }
  return 0;
}

int InstallPluginCommand(Startup& startup, const std::string& path, std::string* out,
                         std::string* err) {
  std::string told;
  const Outcome installed = InstallPlugin(WorkspaceOf(startup, nullptr), path, &told);
  if (installed.refusal == Refusal::kCannotRead) {
    *err += "velmorant: cannot read " + path + "\n";
    return 1;
  }
  *out += told + "\n";
  return installed.ok() ? 0 : 1;
}

}  // namespace vlm
