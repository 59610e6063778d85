/*
 * Answers --history from the history database, whether in this process or in the running instance,
 * and builds the recorder that stores each run. HistoryCommand opens the database read-only, reads
 * the runs, and with csv also the picked values. An id without runs is treated as unknown only
 * when the notification itself cannot be found, so an existing notification that has never run
 * prints nothing and exits 0.
 */
#include "app/history_command.h"

#include "history/history_db.h"
#include "history/history_text.h"
#include "usecases/alert_cases.h"

namespace vlm {

int HistoryCommand(Startup& startup, const std::string& id, bool csv, std::string* out) {
  const Workspace ws{startup.folders(), startup.store, nullptr, nullptr};
  const std::string path = HistoryDbPath(startup.folders().data);
  HistoryDb db;
  std::string error;
  std::vector<HistoryRun> runs;
  std::vector<HistoryValue> values;
  if (!db.Open(path, HistoryDb::Mode::kRead, &error) || !db.Runs(id, &runs, &error) ||
      (csv && !db.Values(id, &values, &error))) {
    *out += "velmorant: cannot read the history in " + path + ": " + error + "\n";
    return 1;
  }
  AlertRecord record;
  if (runs.empty() && !ShowAlert(ws, id, &record).ok()) {
    *out += "velmorant: no notification " + id + " in " + startup.folders().data + "\n";
    return 1;
  }
  *out += csv ? HistoryValuesCsv(values) : HistoryRunLines(runs);
  return 0;
}

std::shared_ptr<HistoryRecorder> MakeHistoryRecorder(Startup& startup, Engine& engine) {
  HistorySettings settings;
  settings.data_folder = startup.folders().data;
  // Retention comes from the registry settings.
  settings.retention = ReadHistoryRetention(startup.registry);
  // The recorder ends before the engine's activity log (the engine owns it).
  settings.log = [&engine](const std::string& line) { engine.activity_log().Log(line); };
  return std::make_shared<HistoryRecorder>(std::move(settings));
}

}  // namespace vlm
