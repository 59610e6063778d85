// Conditions: whether gathered data fits what the user asked for. A
// condition picks a value out of the data (by a tag name, a pair of markers
// or a whole formatting configuration) and compares it with its configured
// value, or watches it for a change since the previous run; change and
// increase/decrease detection keep their last values in a history text that
// the caller stores between runs. Also the OR-list test and the
// regular-expression test, the summary rows and the checks of the condition
// dialogs. Everything here is free of shared state and safe on any number
// of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace vlm {

enum ConditionType : std::int32_t {
  kConditionKeyword = 1,     // the value occurs in the data
  kConditionAnyKeyword = 2,  // one of the comma-separated values occurs
  kConditionChanged = 4,     // the picked data changed since the last run
  kConditionEqual = 8,
  kConditionNotEqual = 16,
  kConditionGreater = 32,
  kConditionLess = 64,
  kConditionIncreased = 128,  // grew by at least the value since the last accepted number
  kConditionDecreased = 256,
  kConditionPlugin = 257,  // tag: the test plug-in's key; value: its configuration
};

// One test of a notification's list (also of the OR test's list): the
// alert file stores it, the engine runs it, the dialogs edit it.
struct Condition {
  std::int32_t type = 0;
  std::string tag;
  std::string value;
  std::string description;  // plug-in conditions: the plug-in's own description
  bool negate = false;
  bool operator==(const Condition&) const = default;
};

// The ten types above; a test of any other type is neither read nor written.
bool IsKnownConditionType(std::int32_t type);

// One message line as conditions write it: "[<local time stamp>] <text>\r\n".
std::string ConditionLine(std::string_view text);

// Evaluates a built-in condition (types 1 to 256; any other type fails
// without a message) on `data`, which is read as text up to its first zero
// byte. Messages are appended to `messages` as time-stamped lines; a negated
// condition wraps everything in `messages`, earlier conditions' lines
// included. `history` is read and updated by types 4, 128 and 256. `name`
// fills the notification-name slot of the messages.
bool EvaluateCondition(std::string_view data, const Condition& condition, std::string_view name,
                       std::string* history, std::string* messages);

// The not flag on a result that has been evaluated: a result with any
// message, or a failure, has `messages` wrapped as "Applying not operation
// to: ..."; a silent pass becomes "Not operation caused the test to fail."
// Returns the inverted result.
bool ApplyNegation(bool passed, std::string* messages);

// How conditions of kind 257 reach their test plug-in.
struct PluginTestOutcome {
  bool found = false;  // false: no such plug-in (or it does not load)
  bool passed = false;
  std::string message;  // its message, or its reason when it did not pass
};
using PluginTester = std::function<PluginTestOutcome(
    const std::string& key, const std::string& configuration, std::string_view data)>;

// How the built-in conditions (types 1 to 256) of a list are evaluated:
// as EvaluateCondition does, `messages` holding what the conditions before
// wrote. Unset: EvaluateCondition itself, with no notification name.
using BuiltinTester = std::function<bool(const Condition& condition, std::string_view data,
                                         std::string* history, std::string* messages)>;

// A notification's own list: every condition must pass, the first failure
// stops. An empty list passes with an empty log; otherwise `log` gets
// "-Testing the information-" and the collected messages ("Data fits the
// configured criteria." when a passing list wrote none). A plug-in condition
// whose plug-in cannot be found fails, negated or not, with "Unable to load
// the plugin component".
bool EvaluateAll(const std::vector<Condition>& conditions, std::string* history,
                 std::string_view data, const PluginTester& plugins, std::string* log,
                 const BuiltinTester& builtins = {});

// The conditions block ("<conditions>" and its "<test>" elements), as the
// alert file and the OR test keep their lists. Reading takes the first
// block only and applies the stored-file rules: unknown types, types 8 to
// 256 without a tag and empty values (except type 4) are dropped, and a
// test element is read from at most 49,999 characters. Without a block the
// list is empty and `query_frequency` is left alone; with one, a non-null
// `query_frequency` gets the block's value (0 reads as 5, none as 10).
std::vector<Condition> ReadConditionsBlock(std::string_view text,
                                           std::uint16_t* query_frequency = nullptr);
// Writes every condition of a known type; a given query frequency comes
// first, as the alert file has it.
std::string WriteConditionsBlock(const std::vector<Condition>& conditions,
                                 std::optional<std::uint16_t> query_frequency = std::nullopt);

// The OR test: passes when any one of its conditions passes.
struct TestOrConfig {
  std::vector<Condition> conditions;
  std::string history;  // names the history file in the data folder
};
TestOrConfig ReadTestOrConfig(std::string_view text);
// The conditions block followed by <history>; a configuration without a
// history identifier gets a fresh one.
std::string WriteTestOrConfig(const TestOrConfig& config);
// "<data folder>/<history>.txt"; empty when the identifier is not a plain
// file name (it comes from imported files, so it must not reach out of the
// data folder).
std::string TestOrHistoryPath(std::string_view data_folder, std::string_view history);

// Evaluates the list in order. On a pass `message` holds the failures
// before the passing condition and "The validation OR test #<n> was
// succeeded."; otherwise `error` holds the collected failures (empty for an
// empty list). The history file is read first and written back after.
bool TestOr(std::string_view configuration, std::string_view data, const std::string& data_folder,
            const PluginTester& plugins, Disk& disk, std::string* message, std::string* error);
// Deletes the OR test's history file.
void CleanupTestOr(std::string_view configuration, const std::string& data_folder, Disk& disk);
std::string TestOrDescription();

// The regular-expression test: the configuration is the expression itself,
// matched without regard to case on the data with entities decoded.
bool TestRegExp(std::string_view expression, std::string_view data, std::string* message,
                std::string* error);
std::string TestRegExpDescription();
std::string TestRegExpSpecificDescription(std::string_view expression);
// The regular-expression dialog's OK: 0, or 693 for an empty expression.
int CheckRegExpDialog(std::string_view expression);

// The condition dialogs: the heading of their list, their message for a
// plug-in condition whose plug-in is not installed, and the title of the
// OR test's dialog.
inline constexpr int kConditionListHeading = 359;
inline constexpr int kConditionPluginUnavailable = 476;
inline constexpr int kTestOrDialogTitle = 665;
// The label of the value field for a type (0 for
// type 4, which takes no value, and for unknown types).
int ConditionValuePromptId(std::int32_t type);
// Adding `candidate` to `list`: 0, or the id of the message that refuses it
// (116 no value, 117 no tag for types 8 to 256, 129 already in the list).
int CheckNewCondition(const Condition& candidate, const std::vector<Condition>& list);
// One row of the dialogs' list, numbered from 1, on one line.
std::string ConditionSummaryRow(int number, const Condition& condition);

}  // namespace vlm
