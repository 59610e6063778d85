/*
 * Builds a worded summary of a notification before it is imported. SummarizeAlert lists the steps
 * in a fixed order: information source, each test numbered from one, formatter, sender, the
 * failure notice when it has a key, then the schedule. Each plug-in slot is described by
 * DescribeSlot and scanned by CollectActions, which recurses into multiple-delivery items and
 * OR-test conditions. All action lines pass through Add, so a repeated line is kept once, at its
 * first place. The sound and the written files are added after the plug-ins' lines, and
 * ActionLines swaps in a single message when no action line was collected.
 */
#include "usecases/import_summary.h"

#include <algorithm>

#include "builtin/builtin_table.h"
#include "content/conditions.h"
#include "delivery/push_secrets.h"
#include "delivery/run_open_post.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/file_source.h"
#include "usecases/usecase_messages.h"

namespace vlm {
namespace {

// Tries the configuration-specific description first, then the plug-in's general one, then the
// bare key; errors from both calls are ignored. A plug-in Find does not return sets `missing` and
// gets the missing-plug-in message instead.
std::string DescribeSlot(PluginRegistry& plugins, const std::string& key,
                         const std::string& configuration, bool* missing) {
  const std::shared_ptr<PluginRecord> plugin = plugins.Find(key);
  *missing = plugin == nullptr;
  if (plugin == nullptr) return FormatMessage(msg::kUiPluginMissing, key.c_str());
  std::string text;
  std::string error;
  if (plugin->SpecificDescription(configuration, &text, &error) && !text.empty()) return text;
  text.clear();
  plugin->Description(&text, &error);
  return text.empty() ? key : text;
}

bool IsBuiltinKey(const std::string& key) {
  // Matches a whole UniqueId element in the built-in list, so a key that is only part of a
  // built-in id does not count.
  return BuiltinList().find("<UniqueId>" + key + "</UniqueId>") != std::string::npos;
}

std::string Runs(const std::string& program, const std::string& parameters) {
  return parameters.empty()
             ? FormatMessage(msg::kUiRunsProgram, program.c_str())
             : FormatMessage(msg::kUiRunsProgramWith, program.c_str(), parameters.c_str());
}

// The texts between successive "<name>" and "</name>" tags.
std::vector<std::string> Elements(const std::string& text, const std::string& name) {
  std::vector<std::string> found;
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  // The search restarts after each closing tag, so elements are read in sequence, not nested. For
  // "<a>x</a><a>y" only "x" is found, because an opening tag without a close ends the scan; for
  // "<a><a>x</a></a>" the one result is "<a>x".
  size_t at = 0;
  while ((at = text.find(open, at)) != std::string::npos) {
    const size_t begin = at + open.size();
    const size_t end = text.find(close, begin);
    if (end == std::string::npos) break;
    found.push_back(text.substr(begin, end - begin));
    at = end + close.size();
  }
  return found;
}

std::string ReadValue(const std::string& text, const char* name) {
  std::string value;
  ReadElement(text, name, &value);
  return Unescape(value);
}

void Add(std::vector<std::string>* actions, std::string line) {
  // A linear search keeps the first occurrence and the order lines were added in.
  if (std::find(actions->begin(), actions->end(), line) == actions->end()) {
    actions->push_back(std::move(line));
  }
}

// What running the plug-in under `key` with this configuration starts, opens,
// writes or deletes outside the program, at any depth: multiple delivery
// nests senders and the OR test nests tests. There is no depth limit: the
// text is bounded by the stored-file limit and every level escapes the text
// of the one inside it, so nesting stays shallow.
void CollectActions(PluginRegistry& plugins, const std::string& key,
                    const std::string& configuration, std::vector<std::string>* actions) {
  // Secrets to fill in are checked for every key, before the key-specific branches.
  if (std::string fill_in = SecretsToFillIn(key, configuration); !fill_in.empty()) {
    Add(actions, std::move(fill_in));
  }
  if (key == kFileSourceKey || key == kMessageFileKey) {
    const FileSourceConfig config = ReadFileSourceConfig(configuration);
    if (!config.app.empty()) Add(actions, Runs(config.app, config.param));
    if (config.delete_file && !config.path.empty()) {
      Add(actions, FormatMessage(msg::kUiDeletesFile, config.path.c_str()));
    }
  } else if (key == kSendRunKey || key == kTestRunKey) {
    const RunConfig config = ReadRunConfig(configuration);
    if (!config.application.empty()) Add(actions, Runs(config.application, config.parameters));
    if (!config.save_into.empty()) {
      Add(actions, FormatMessage(msg::kUiWritesFileWhenRun, config.save_into.c_str()));
      // The clean-up deletion is listed only when there is a file to save into.
      if (config.clean_up) {
        Add(actions, FormatMessage(msg::kUiDeletesFile, config.save_into.c_str()));
      }
    }
  } else if (key == kSendOpenKey || key == kSendOpenWebKey) {
    const OpenConfig config = ReadOpenConfig(configuration);
    if (!config.file_path.empty()) {
      Add(actions, FormatMessage(msg::kUiOpensFile, config.file_path.c_str()));
    }
  } else if (key == kSendMultiKey) {
    // Each item's key and configuration are unescaped before recursing; an item without a key adds
    // nothing.
    for (const std::string& item : Elements(configuration, "delivery_item")) {
      const std::string item_key = ReadValue(item, "multi_key");
      if (!item_key.empty()) {
        CollectActions(plugins, item_key, ReadValue(item, "multi_config"), actions);
      }
    }
  } else if (key == kTestOrKey) {
    for (const Condition& condition : ReadTestOrConfig(configuration).conditions) {
      // Only plug-in conditions recurse; built-in conditions add no action line.
      if (condition.type == kConditionPlugin) {
        CollectActions(plugins, condition.tag, condition.value, actions);
      }
    }
  } else if (!key.empty() && !IsBuiltinKey(key)) {
    // A key that is neither built in nor found by Lookup adds no action line.
    if (const std::shared_ptr<PluginRecord> plugin = plugins.Lookup(key)) {
      Add(actions, FormatMessage(msg::kUiExternalPlugin, key.c_str(), plugin->path().c_str()));
    }
  }
}

}  // namespace

AlertSummary SummarizeAlert(const AlertRecord& record, PluginRegistry& plugins,
                            std::vector<std::pair<std::string, std::string>> written_files) {
  AlertSummary summary;
  auto add_slot = [&](const std::string& label, const PluginSlot& slot) {
    SummaryStep step{label, "", false};
    // DescribeSlot sets the step's warning when the plug-in is missing.
    step.text = DescribeSlot(plugins, slot.key, slot.configuration, &step.warning);
    summary.steps.push_back(std::move(step));
    CollectActions(plugins, slot.key, slot.configuration, &summary.actions);
  };

  add_slot("Information source", record.information_source);
  int number = 0;
  for (const Condition& test : record.tests) {
    // The numbering counts built-in tests too, so "Test 2" is the second test whatever its type.
    SummaryStep step{"Test " + std::to_string(++number), "", false};
    if (test.type == kConditionPlugin) {
      step.text = DescribeSlot(plugins, test.tag, test.value, &step.warning);
      // The negation prefix is given only to plug-in tests.
      if (test.negate) step.text = "Not: " + step.text;
      CollectActions(plugins, test.tag, test.value, &summary.actions);
    } else {
      // A built-in test without a description is shown by its numeric type, tag and value.
      step.text = !test.description.empty()
                      ? test.description
                      : StrPrintf("Built-in test %d on \"%s\": \"%s\"", test.type, test.tag.c_str(),
                                  test.value.c_str());
    }
    summary.steps.push_back(std::move(step));
  }
  add_slot("Formatter", record.format);
  add_slot("Sender", record.send);
  // The failure notice goes out on every failed run; the flag only adds a
  // pop-up when it cannot be delivered.
  if (!record.fail_notice_config.key.empty()) add_slot("Failure notice", record.fail_notice_config);
  summary.steps.push_back(
      {"Schedule", DescribeSchedule(record.schedule, record.tests.empty()), false});

  if (!record.play_file.empty()) {
    Add(&summary.actions, FormatMessage(msg::kUiPlaysSound, record.play_file.c_str()));
  }
  for (const auto& [path, contents] : written_files) {
    // Each written file adds one line, so a path written twice is listed once.
    Add(&summary.actions, FormatMessage(msg::kUiWritesFile, path.c_str()));
  }
  // Moved only after the loop above has read it.
  summary.written_files = std::move(written_files);
  return summary;
}

std::vector<std::string> ActionLines(const AlertSummary& summary) {
  if (summary.actions.empty()) return {Message(msg::kUiNoPrograms)};
  return summary.actions;
}

}  // namespace vlm
