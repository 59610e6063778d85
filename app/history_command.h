// `velmorant --history ID [--csv]`: what the run history holds of one
// notification, read from the data folder's database (the running instance
// answers it when one runs, as it does `--run`).
#pragma once

#include <memory>
#include <string>

#include "app/startup.h"
#include "engine/engine.h"
#include "history/history_recorder.h"

namespace vlm {

// One line per recorded run, oldest first, or with `csv` the picked values.
// 1 with a message when the notification is unknown and has no history, or
// when the database cannot be read.
int HistoryCommand(Startup& startup, const std::string& id, bool csv, std::string* out);

// The recorder of `engine`'s runs, with the registry's retention; what it
// cannot write goes to the engine's activity log. Hand it to the engine,
// which keeps it as long as runs may end.
std::shared_ptr<HistoryRecorder> MakeHistoryRecorder(Startup& startup, Engine& engine);

}  // namespace vlm
