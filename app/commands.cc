#include "app/commands.h"

#include <algorithm>

#include "engine/alert_import.h"
#include "engine/alert_limits.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "ui/alert_commands.h"
#include "ui/config_wizard.h"
#include "ui/import_summary.h"
#include "ui/setup_messages.h"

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

}  // namespace

int ListCommand(Startup& startup, std::string* out) {
  const TimeStamp now = Now();
  for (const AlertRecord& r : LoadAllAlerts(startup.store, startup.folders().data)) {
    *out += StrPrintf("%s\t%s\t%d\t%s\n", r.id.c_str(), r.name.c_str(), r.status.state,
                      NextDueText(r, now).c_str());
  }
  return 0;
}

int ExportCommand(Startup& startup, const std::string& id, const std::string& path,
                  std::string* out) {
  AlertRecord record;
  std::string error;
  if (id.find('/') != std::string::npos ||
      !LoadAlertFile(startup.store, AlertFilePath(startup.folders().data, id), {}, &record,
                     &error)) {
    *out += "velmorant: no notification " + id + " in " + startup.folders().data +
            (error.empty() ? "" : ": " + error) + "\n";
    return 1;
  }
  if (!ExportAlert(startup.store, record, path, &error)) {
    *out += "velmorant: cannot export to " + path + ": " + error + "\n";
    return 1;
  }
  return 0;
}

int ImportCommand(Startup& startup, Engine* engine, const std::string& path, bool quiet,
                  std::string* out, const WizardHandoff& handoff) {
  AlertStore store = startup.store;
  if (!quiet) {
    store.show_message = [out](const std::string&, const std::string& text) {
      *out += text + "\n";
    };
  }
  std::string probe;
  std::string error;
  if (!RealDisk().ReadFile(path, 1, &probe, &error)) {
    *out += "Failed: " + error + "\n";
    return 1;
  }
  if (!quiet) {
    // The wizard's questions are asked in the main window's pages.
    std::string bytes;
    if (RealDisk().ReadFile(path, kMaxFileText, &bytes, &error) &&
        HasConfigWizard(UploadedAlertText(bytes))) {
      if (!handoff) {
        *out += Message(msg::kWizardNeedsWindow) + std::string("\n");
        return 1;
      }
      return handoff(UploadedAlertText(bytes), path, out) ? 0 : 1;
    }
  }
  AlertRecord record;
  if (!LoadAlertFile(store, path, {true, quiet}, &record, &error)) {
    *out += FormatMessage(msg::kImportMalformed, error.c_str()) + "\n";
    return 1;
  }
  if (!SaveAlert(store, record, startup.folders().data, &error)) {
    // Refused: the helper files its scripts wrote go too.
    RemoveAllMadeFiles(*store.disk, store.temp_folder, record.id);
    *out += "Failed: " + error + "\n";
    return 1;
  }
  if (engine != nullptr) engine->Update(record);
  *out += FormatMessage(msg::kImportSaved, record.name.c_str()) + "\n";
  // What the window's import shows before saving: every program it may run
  // and every file it writes or deletes.
  if (startup.plugins != nullptr) {
    std::vector<std::pair<std::string, std::string>> made;
    for (std::string& path : MadeFiles(*store.disk, store.temp_folder, record.id)) {
      made.emplace_back(std::move(path), "");
    }
    for (const std::string& line :
         ActionLines(SummarizeAlert(record, *startup.plugins, std::move(made)))) {
      *out += line + "\n";
    }
  }
  return 0;
}

int RunCommand(Startup& startup, Engine& engine, const std::string& which, bool force,
               std::string* out) {
  std::vector<AlertRecord> records;
  if (which == "all") {
    for (AlertRecord& r : LoadAllAlerts(startup.store, startup.folders().data)) {
      if (r.status.state == 0) records.push_back(std::move(r));
    }
  } else {
    AlertRecord record;
    std::string error;
    // An id names a file of the data folder, never a path elsewhere.
    if (which.find('/') != std::string::npos ||
        !LoadAlertFile(startup.store, AlertFilePath(startup.folders().data, which), {}, &record,
                       &error)) {
      *out += "velmorant: no notification " + which + " in " + startup.folders().data + "\n";
      return 1;
    }
    // Running it would count a send past its limit or alert for a
    // notification the user switched off.
    if (record.status.state != 0 && !force) {
      *out += "velmorant: notification " + which + " (" + record.name +
              ") is disabled; --force runs it anyway\n";
      return 1;
    }
    records.push_back(std::move(record));
  }
  // The records go to the engine whole; only their names are kept for the
  // report. The results come back in the order of the records.
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const AlertRecord& r : records) names.push_back(r.name);
  const std::vector<RunResult> results =
      engine.RunNow(std::move(records), startup.settings.settings().thread_amount);
  for (size_t i = 0; i < results.size(); ++i) {
    *out += StrPrintf("%s\t%s\t%s\n", results[i].id.c_str(), names[i].c_str(),
                      OutcomeText(results[i].outcome));
  }
  return 0;
}

}  // namespace vlm
