// Multiple delivery: one alert delivered through a list of other senders,
// each with its own configuration and an optional time-of-day window and
// set of weekdays. The items' senders are called through the plug-in
// registry, exactly as the engine calls a notification's sender.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/plugin_calls.h"

namespace vlm {

// String-table ids of the sender and its dialogs.
inline constexpr int kMultiNoConstraints = 388;  // "None..."
inline constexpr int kMultiDescriptionsColumn = 631;
inline constexpr int kMultiRemoveQuestion = 632;
inline constexpr int kMultiPickDay = 633;
inline constexpr int kMultiStartAfterEnd = 634;
inline constexpr int kMultiListEmpty = 635;
inline constexpr int kMultiConstraintsColumn = 636;
inline constexpr int kMultiSkipped = 637;
inline constexpr int kMultiCannotLoad = 638;
inline constexpr int kMultiSummary = 670;
inline constexpr int kMultiItemSuccess = 672;
inline constexpr int kMultiOnlyBetween = 3400;  // "only between %s and %s "
inline constexpr int kMultiTimesOnDays = 3401;  // "%s on %s"
inline constexpr int kMultiNestedTooDeep = 3402;

inline constexpr int kEveryDay = 127;  // bit 0 Sunday ... bit 6 Saturday

struct MultiItem {
  std::string key;            // the sender's UniqueId
  std::string configuration;  // that sender's own configuration
  int start = 0;              // HHMMSS
  int end = 0;                // HHMMSS; 0: no end
  int days = kEveryDay;
  bool operator==(const MultiItem&) const = default;
};

// The "delivery_item" elements in order; an item without a key is dropped
// and stored days of 0 read as every day.
std::vector<MultiItem> ReadMultiConfig(std::string_view text);
std::string WriteMultiConfig(const std::vector<MultiItem>& items);

// The "Schedule Constraints" column: 388 without constraints, else the
// window ("%I:%M %p", an end of 0 shown as 23:59:59) and the weekdays.
std::string ConstraintText(const MultiItem& item);
// The constraints dialog's OK: 0, 633 without a weekday, 634 when a window
// is asked for and its start is not before its end.
int CheckConstraints(bool windowed, int start, int end, int days);
// "HH:MM[:SS]" into HHMMSS and back; false for anything else.
bool ParseTimeOfDay(std::string_view text, int* hhmmss);
std::string TimeOfDayText(int hhmmss);

// Delivers `message` through every item whose window holds the current
// local time (the platform clock). Success when at least one delivered;
// `summary` is 670 followed by one numbered line per item that left a
// message, and it is the error text on failure.
bool SendMulti(std::string_view configuration, std::string_view message, PipelinePlugins* plugins,
               std::string* summary);

// Calls `cleanup` (key, configuration) for every item.
using ItemCleanup = std::function<void(const std::string& key, const std::string& configuration)>;
void CleanupMulti(std::string_view configuration, const ItemCleanup& cleanup);

std::string SendMultiDescription();

}  // namespace vlm
