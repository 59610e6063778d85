// What a notification will do, in words, before it is imported: its steps
// as their plug-ins describe them, every program it would run or file it
// would open, and the files its import writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/alert_record.h"
#include "plugins/plugin_registry.h"

namespace vlm {

struct SummaryStep {
  std::string label;  // "Information source", "Test 1", ...
  std::string text;
  bool warning = false;  // the plug-in is not installed
};

struct AlertSummary {
  std::vector<SummaryStep> steps;
  // One line per program run, file opened, external plug-in used or sound
  // played, each a warning worth reading before saying yes.
  std::vector<std::string> actions;
  // The files the import itself writes (script includes): path, contents.
  std::vector<std::pair<std::string, std::string>> written_files;
};

AlertSummary SummarizeAlert(const AlertRecord& record, PluginRegistry& plugins,
                            std::vector<std::pair<std::string, std::string>> written_files);

}  // namespace vlm
