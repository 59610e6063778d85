// When a notification is due: the schedule record, the next occurrence of its
// recurrence pattern, polling within the day, reading and writing the
// schedule block of an alert file, the one-line description and the editor's
// checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timestamp.h"

namespace vlm {

enum ScheduleType : std::int32_t {
  kScheduleDaily = 4,
  kScheduleWeekly = 8,
  kScheduleMonthly = 16,
  kScheduleRelative = 32,
};

struct ScheduleRecord {
  std::int32_t type = kScheduleDaily;
  std::int32_t interval = 1;           // daily: every N days; weekly: weekday bits (bit 0 Sunday);
                                       // monthly: day of month; relative: day kind 1-10
  std::int32_t relative_interval = 0;  // relative: 1 first, 2 second, 4 third, 8 fourth, 16 last
  std::int32_t frequency = 0;          // weekly: every N weeks; monthly/relative: every N months
  std::int32_t show_type = 4;
  std::int32_t recur_amount = 0;
  bool expire_delete = false;
  TimeStamp start = 0;
  TimeStamp end = 0;
  TimeStamp create_time = 0;  // 0 = not set
};

enum class NextAnswer : int {
  kFound = 0,
  kExpired = 1,
  kNoRecurrence = 2,
  kBadFrequency = 3,
  kUnknownType = 4,
  kBadRelativeInterval = 5,
};

// The first occurrence at or after `from`; `*next` is valid only with kFound.
NextAnswer NextOccurrence(const ScheduleRecord& schedule, TimeStamp from, TimeStamp* next);

// What the polling rule needs to know of the notification.
struct PollingInput {
  const ScheduleRecord* schedule = nullptr;
  std::uint16_t query_frequency = 10;  // minutes
  std::int32_t send_period = 0;
  TimeStamp sent_time = 0;  // last successful send, 0 = never
  std::vector<std::int32_t> test_types;
};

// Polling within the day for a notification with tests. `plain_next` is the
// plain next occurrence the engine found, `from` the engine's from time.
// True, with `*poll_at`, when the job is to be placed at a polling time today.
bool PollingTime(const PollingInput& input, TimeStamp now, TimeStamp from, TimeStamp plain_next,
                 TimeStamp* poll_at);

// Reads the schedule from an alert file's text (the whole text: `expires` is
// looked for anywhere in it), with the reader's corrections. `now` gives the
// defaults.
ScheduleRecord ReadSchedule(std::string_view text, bool is_import, TimeStamp now);

// Appends the schedule block, CR LF lines with tab indentation.
void WriteSchedule(const ScheduleRecord& schedule, std::string* out);

// One-line description for the user interface.
std::string DescribeSchedule(const ScheduleRecord& schedule, bool single_time);

// The recurrence editor's checks. Returns 0 when the pattern is accepted,
// otherwise the number of the refusing message; `*warning` gets the number
// of a warning to show (0 when none) even when the pattern is accepted.
int ValidateSchedule(const ScheduleRecord& schedule, int* warning);

}  // namespace vlm
