/*
 * Carries out the command-line commands against the data folder through the use cases, each on a
 * Workspace built from the Startup and an optional Engine that is null when no instance runs.
 * Every command appends its terminal text to out and returns exit code 0 or 1. Refusals are worded
 * by Refuse or in place. Without an engine, the next due time is worked out here by NextDue
 * instead of being taken from a queue.
 */
#include "app/commands.h"

#include <algorithm>
#include <utility>

#include "engine/status_journal.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "plugins/plugin_registry.h"
#include "ui/api_messages.h"
#include "usecases/alert_cases.h"
#include "usecases/alert_json.h"
#include "usecases/import_cases.h"
#include "usecases/plugin_cases.h"

namespace vlm {
namespace {

// The next time the notification falls due, as the engine places it; 0
// when it does not.
TimeStamp NextDue(const AlertRecord& record, TimeStamp now) {
  // Only state 0 can fall due; any other state gives 0, which is printed as "-".
  if (record.status.state != 0) return 0;
  const TimeStamp midnight = StartOfDay(now);
  // The search starts at today's midnight when the last query was before today, and otherwise 5
  // seconds after that query, so the run just made is not found again. For example, with a last
  // query at 10:00 today, an hourly schedule and now 12:00, the search from 10:00:05 finds 11:00,
  // which is past, so it is repeated from 12:00.
  const TimeStamp from = record.status.query_time < midnight
                             ? midnight
                             : record.status.query_time + 5 * kTicksPerSecond;
  TimeStamp next = 0;
  if (NextOccurrence(record.schedule, from, &next) != NextAnswer::kFound) return 0;
  if (next < now && NextOccurrence(record.schedule, now, &next) != NextAnswer::kFound) return 0;
  return next;
}

std::string NextDueText(const AlertRecord& record, TimeStamp now) {
  const TimeStamp next = NextDue(record, now);
  return next == 0 ? "-" : FormatTimeStamp(next);
}

// The refusal of a command on one notification, worded for the terminal.
int Refuse(Startup& startup, const std::string& id, const Outcome& outcome, std::string* out) {
  // Only an unknown id gets its own wording, which names the data folder; every other refusal is
  // reported as a failure to save, with its reason. The exit code is always 1.
  if (outcome.refusal == Refusal::kNoSuchAlert) {
    *out += FormatMessage(msg::kCliNoSuchAlert, id.c_str(), startup.folders().data.c_str()) + "\n";
  } else {
    *out += FormatMessage(msg::kCliCannotSave, outcome.reason.c_str()) + "\n";
  }
  return 1;
}

// The fields go in order: folders, store, plug-ins, engine.
Workspace WorkspaceOf(Startup& startup, Engine* engine) {
  return {startup.folders(), startup.store, startup.plugins.get(), engine};
}

}  // namespace

int ListCommand(Startup& startup, std::string* out) {
  const TimeStamp now = Now();
  // The running instance's newest statuses may still be in its journal only.
  const StatusJournalView journal(*startup.store.disk, startup.folders().data);
  // One tab-separated line per notification: id, name, numeric state, and next due time or "-".
  for (const ListedAlert& item : ListAlerts(WorkspaceOf(startup, nullptr))) {
    const AlertRecord& r = item.record;
    *out += StrPrintf("%s\t%s\t%d\t%s\n", r.id.c_str(), r.name.c_str(), r.status.state,
                      NextDueText(r, now).c_str());
  }
  return 0;
}

int PluginsCommand(Startup& startup, std::string* out) {
  // Sets the type order of the output; the order within a type is the one List returns.
  static constexpr std::pair<int, const char*> kKinds[] = {{kInformationPlugin, "information"},
                                                           {kTestPlugin, "test"},
                                                           {kFormatPlugin, "format"},
                                                           {kSendPlugin, "send"}};
  for (const auto& [kind, type] : kKinds) {
    for (const PluginChoice& choice : startup.plugins->List(kind)) {
      // One line each, whatever a plug-in's description holds.
      std::string description = choice.description;
      for (char& c : description) {
        // A tab or line break in a description would split the line or add a column, so each
        // becomes a space.
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
      }
      *out += choice.record->key() + "\t" + type + "\t" + description + "\n";
    }
  }
  return 0;
}

int ListJsonCommand(Startup& startup, Engine* engine, std::string* out) {
  const TimeStamp now = Now();
  nlohmann::json items = nlohmann::json::array();
  for (ListedAlert& item : ListAlerts(WorkspaceOf(startup, engine))) {
    // Without an engine the due time is computed here, and "queued" means that one was found; with
    // an engine the values from ListAlerts are kept.
    if (engine == nullptr) {
      item.next_due = NextDue(item.record, now);
      item.queued = item.next_due != 0;
    }
    items.push_back(ListedAlertJson(item));
  }
  // Taken before items is moved into the object below.
  const size_t total = items.size();
  *out += JsonText({{"items", std::move(items)}, {"total", total}}, 2) + "\n";
  return 0;
}

int ExportTextCommand(Startup& startup, const std::string& id, std::string* out,
                      bool include_secrets) {
  std::string text;
  AlertRecord record;
  const Outcome exported =
      ExportAlertText(WorkspaceOf(startup, nullptr), id, &text, &record, include_secrets);
  // The text is appended only on success.
  if (!exported.ok()) return Refuse(startup, id, exported, out);
  *out += text;
  return 0;
}

int SetEnabledCommand(Startup& startup, Engine* engine, const std::string& id, bool enabled,
                      std::string* out) {
  AlertRecord record;
  const Outcome set = SetAlertEnabled(WorkspaceOf(startup, engine), id, enabled, &record);
  if (!set.ok()) return Refuse(startup, id, set, out);
  *out += FormatMessage(enabled ? msg::kCliEnabled : msg::kCliDisabled, record.name.c_str()) + "\n";
  return 0;
}

int DeleteCommand(Startup& startup, Engine* engine, const std::string& id, std::string* out) {
  AlertRecord record;
  const Outcome deleted = DeleteAlert(WorkspaceOf(startup, engine), id, &record);
  if (!deleted.ok()) return Refuse(startup, id, deleted, out);
  *out += FormatMessage(msg::kCliDeleted, record.name.c_str()) + "\n";
  return 0;
}

int ExportCommand(Startup& startup, const std::string& id, const std::string& path,
                  std::string* out, bool include_secrets) {
  const Outcome exported =
      ExportAlertFile(WorkspaceOf(startup, nullptr), id, path, include_secrets);
  // An unknown id is worded with the data folder and, when given, the detail; any other failure
  // names the target path and the reason. Success prints nothing.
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
    // Unless quiet, what the import would show the user is appended to out, one line each.
    ws.store.show_message = [out](const std::string&, const std::string& text) {
      *out += text + "\n";
    };
  }
  AlertRecord record;
  std::string wizard_text;
  const Outcome imported = ImportAlertFile(ws, path, quiet, &record, &wizard_text);
  // A file that needs the window goes to handoff when one is given, and its result sets the exit
  // code; read and save failures print their detail after "Failed: "; any other refusal prints its
  // reason.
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
               std::string* out, bool json) {
  std::vector<AlertRecord> records;
  std::vector<RunResult> results;
  // As many runs in parallel as the thread_amount setting allows.
  const Outcome ran = RunAlerts(WorkspaceOf(startup, &engine),
                                {.id = which,
                                 .all = which == "all",
                                 .force = force,
                                 .parallel = startup.settings.settings().thread_amount},
                                &records, &results);
  // A disabled refusal names the first record, so RunAlerts is relied on to fill it in that case.
  if (ran.refusal == Refusal::kDisabled) {
    *out += "velmorant: notification " + which + " (" + records.front().name +
            ") is disabled; --force runs it anyway\n";
    return 1;
  }
  if (!ran.ok()) {
    *out += "velmorant: no notification " + which + " in " + startup.folders().data + "\n";
    return 1;
  }
  if (json) {
    nlohmann::json runs = nlohmann::json::array();
    // records and results are paired by index. "all" prints the array, and one id prints only its
    // first object.
    for (size_t i = 0; i < results.size(); ++i) runs.push_back(RunJson(records[i], results[i]));
    *out += JsonText(which == "all" ? runs : runs.front(), 2) + "\n";
    return 0;
  }
  for (size_t i = 0; i < results.size(); ++i) {
    *out += StrPrintf("%s\t%s\t%s\n", results[i].id.c_str(), records[i].name.c_str(),
                      OutcomeWord(results[i].outcome));
  }
  return 0;
}

int InstallPluginCommand(Startup& startup, const std::string& path, std::string* out,
                         std::string* err) {
  std::string told;
  const Outcome installed = InstallPlugin(WorkspaceOf(startup, nullptr), path, &told);
  // An unreadable file is named in err only; any other outcome prints what the user is told, and
  // the exit code follows ok().
  if (installed.refusal == Refusal::kCannotRead) {
    *err += "velmorant: cannot read " + path + "\n";
    return 1;
  }
  *out += told + "\n";
  return installed.ok() ? 0 : 1;
}

}  // namespace vlm
