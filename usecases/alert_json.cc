/*
 * Turns notifications and run results into the JSON values scripts read: a time becomes a local
 * stamp with its zone offset, a list item and a run become objects, and a run log is split into
 * its entries without their time stamps.
 */
#include "usecases/alert_json.h"

#include <cstdio>
#include <ctime>

namespace vlm {

using nlohmann::json;

json TimeJson(TimeStamp stamp) {
  // 0 means never and gives JSON null.
  if (stamp == 0) return nullptr;
  const CalendarTime t = ToCalendar(stamp);
  // The offset the zone had at that local time, as the C library knows it.
  std::tm local{};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  // tm_isdst -1 lets mktime decide whether summer time applied, and mktime fills tm_gmtoff; when
  // it fails the offset stays 0 and the stamp ends "+00:00".
  local.tm_isdst = -1;
  long offset = 0;
  if (std::mktime(&local) != static_cast<std::time_t>(-1)) offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // The sign is printed apart from the magnitude: -18000 seconds gives "-05:00", 19800 gives
  // "+05:30".
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.year, t.month,
                t.day, t.hour, t.minute, t.second, sign, offset / 3600, offset / 60 % 60);
  return text;
}

const char* OutcomeWord(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kSent: return "sent";
    case RunOutcome::kNotSent: return "not sent";
    case RunOutcome::kFailed: return "failed";
  }
  // Reached only for a value outside the three named ones.
  return "failed";
}

json ListedAlertJson(const ListedAlert& item) {
  const AlertRecord& r = item.record;
  return {{"id", r.id},
          {"name", r.name},
          {"description", r.description},
          {"enabled", r.status.state == 0},
          {"health", nullptr},
          {"lastRun", TimeJson(r.status.query_time)},
          {"lastOutcome", nullptr},
          {"nextDue", item.queued ? TimeJson(item.next_due) : json(nullptr)}};
}

std::vector<std::string> RunSteps(const std::string& run_log) {
  std::vector<std::string> steps;
  size_t start = 0;
  while (start < run_log.size()) {
    // An entry ends where "\r\n[" begins the next, so line breaks not followed by '[' stay inside
    // it; start then skips the two break bytes and lands on '['.
    size_t end = run_log.find("\r\n[", start);
    end = end == std::string::npos ? run_log.size() : end;
    std::string entry = run_log.substr(start, end - start);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    // "[MM/DD/YYYY HH:MM:SS] text": the time belongs to the log, not the step.
    if (entry.size() > 2 && entry[0] == '[') {
      const size_t close = entry.find("] ");
      // In "[MM/DD/YYYY HH:MM:SS] Sent" the "] " is at 20, so "Sent" remains; a "] " further in
      // stays text.
      if (close != std::string::npos && close < 24) entry.erase(0, close + 2);
    }
    if (!entry.empty()) steps.push_back(std::move(entry));
    start = end + 2;
  }
  return steps;
}

json RunJson(const AlertRecord& record, const RunResult& result) {
  return {{"id", result.id},
          {"name", record.name},
          {"outcome", OutcomeWord(result.outcome)},
          {"steps", RunSteps(result.run_log)}};
}

std::string JsonText(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace vlm
