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
  // One line per program that may run, file opened, written or deleted,
  // external plug-in used or sound played, at any depth of nesting, each a
  // warning worth reading before saying yes.
  std::vector<std::string> actions;
  // The files the import itself writes (script includes): path, contents.
  std::vector<std::pair<std::string, std::string>> written_files;
};

AlertSummary SummarizeAlert(const AlertRecord& record, PluginRegistry& plugins,
                            std::vector<std::pair<std::string, std::string>> written_files);

// The lines about programs and files, as the command line prints them: the
// actions, or message 3029 when there are none.
std::vector<std::string> ActionLines(const AlertSummary& summary);

}  // namespace vlm
