#include "app/commands.h"

#include <algorithm>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"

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
                  std::string* out) {
  AlertStore store = startup.store;
  if (!quiet) {
    // The configuration wizards of imported notifications run in the main
    // window; from the terminal the import goes on without them.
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
  AlertRecord record;
  if (!LoadAlertFile(store, path, {true, quiet}, &record, &error)) {
    *out += FormatMessage(msg::kImportMalformed, error.c_str()) + "\n";
    return 1;
  }
  if (!SaveAlert(store, record, startup.folders().data, &error)) {
    *out += "Failed: " + error + "\n";
    return 1;
  }
  if (engine != nullptr) engine->Update(record);
  *out += FormatMessage(msg::kImportSaved, record.name.c_str()) + "\n";
  return 0;
}

int RunCommand(Startup& startup, Engine& engine, const std::string& which, std::string* out) {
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
    records.push_back(std::move(record));
  }
  // The results come back in the order of the records.
  const std::vector<RunResult> results =
      engine.RunNow(records, startup.settings.settings().thread_amount);
  for (size_t i = 0; i < results.size(); ++i) {
    *out += StrPrintf("%s\t%s\t%s\n", results[i].id.c_str(), records[i].name.c_str(),
                      OutcomeText(results[i].outcome));
  }
  return 0;
}

}  // namespace vlm
