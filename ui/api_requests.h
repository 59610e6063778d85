// What API requests carry, read into records with the main window's own
// rules: schedules through the schedule sheet's reader, addresses through
// the web-page source's dialog check. Each reader refuses with the field
// that is wrong and the message that says why, and changes nothing then.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/alert_record.h"
#include "ui/ui_host.h"

namespace vlm {

struct ApiRefusal {
  int status = 422;
  int message = 0;
  std::string text;  // the message as worded for this request
};

// {"pattern": "daily" | "weekdays" | "weekly" | "monthly", "every": N,
//  "days": [0-6, Sunday 0] (weekly), "day": N (monthly),
//  "start": "YYYY-MM-DDTHH:MM[:SS]", "until": "HH:MM[:SS]" (end of the
//  day's window), "end": "YYYY-MM-DD" or "count": N}. Missing fields keep
// what `current` has (start, window); "pattern" is required.
bool ReadScheduleJson(const nlohmann::json& value, const ScheduleRecord& current,
                      ScheduleRecord* schedule, ApiRefusal* refusal);
// The same shape, as a schedule stands, with "text" describing it.
nlohmann::json ScheduleJson(const ScheduleRecord& schedule);

// The common web-page watch: {"name", "description"?, "address",
// "watch"?: {"kind": "change" | "contains" | "containsAny", "text"},
// "everyMinutes"? (1-1440, default 60), "sender"?: "default" | "popup" |
// "none" | {"plugin": key, "configuration": text}, "schedule"?,
// "enabled"?}. A new id; daily from today 00:00 to 23:59:59 unless a
// schedule is given.
bool WebWatchFromJson(const nlohmann::json& body, const WebUiHost& host, AlertRecord* record,
                      ApiRefusal* refusal);

// The changes a PATCH may make: "name", "description", "enabled",
// "schedule", "checkFrequency" (minutes, 1-1440). Any other field is
// refused, so a misspelt one never passes for done.
bool ApplyAlertChanges(const nlohmann::json& body, AlertRecord* record, ApiRefusal* refusal);

// Whether the field holds a boolean true; false when absent. A field of
// another type is refused.
bool ReadFlag(const nlohmann::json& body, const char* field, bool* flag, ApiRefusal* refusal);

}  // namespace vlm
