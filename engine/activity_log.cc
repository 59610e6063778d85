/*
 * Formats timestamped log entries and writes them to dated files. AppendEntry prefixes each text
 * with the current time and ends it with CRLF; ActivityLog gathers entries under a mutex and
 * appends them to the day's alert file once more than 2000 characters are buffered, on flush, and
 * on destruction. WriteRunLog appends a whole run log plus a closing rule to a per-id file, and
 * CleanLogs deletes ".log" files older than a given number of days.
 */
#include "engine/activity_log.h"

#include <vector>

#include "platform/text.h"

namespace vlm {
namespace {

// The buffer is written once it holds more than this many characters.
constexpr size_t kActivityBatch = 2'000;

// Appended after each run log to separate runs in the same file.
constexpr std::string_view kRunLogClose = "\r\n_________________________\r\n\r\n\r\n";

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

void AppendEntry(std::string* log, std::string_view text) {
  // Empty text adds nothing, so Log({}, true) only flushes.
  if (text.empty()) return;
  const CalendarTime t = ToCalendar(Now());
  *log += StrPrintf("[%-2.2d/%-2.2d/%d %-2.2d:%-2.2d:%-2.2d] ", t.month, t.day, t.year, t.hour,
                    t.minute, t.second);
  *log += text;
  *log += "\r\n";
}

std::string RunLogPath(std::string_view folder, std::string_view id, TimeStamp day) {
  const CalendarTime t = ToCalendar(day);
  // The id, then a two-digit month and an unpadded day: id "x", month 3, day 7 gives "x037.log".
  return JoinPath(folder, std::string(id) + StrPrintf("%-2.2d%d.log", t.month, t.day));
}

std::string ActivityLogPath(std::string_view folder, TimeStamp day) {
  const CalendarTime t = ToCalendar(day);
  // "alert_", a two-digit month, a two-digit day and the year.
  return JoinPath(folder, StrPrintf("alert_%-2.2d%-2.2d%d.log", t.month, t.day, t.year));
}

bool WriteRunLog(Disk& disk, std::string_view folder, std::string_view id, std::string_view run_log,
                 std::string* error) {
  std::string text(run_log);
  text += kRunLogClose;
  return disk.AppendFile(RunLogPath(folder, id, Now()), text, error);
}

ActivityLog::ActivityLog(Disk& disk, std::string folder)
    : disk_(disk), folder_(std::move(folder)) {}

ActivityLog::~ActivityLog() { Log({}, true); }

void ActivityLog::Log(std::string_view text, bool flush) {
  std::lock_guard<std::mutex> guard(lock_);
  AppendEntry(&buffer_, text);
  if ((buffer_.size() > kActivityBatch || flush) && !buffer_.empty()) {
    // If the append fails, the buffer is kept and retried at a later Log.
    if (disk_.AppendFile(ActivityLogPath(folder_, Now()), buffer_, nullptr)) buffer_.clear();
  }
}

int CleanLogs(Disk& disk, const std::string& folder, int days, std::stop_token stop) {
  std::vector<std::string> names;
  // An unreadable folder counts as 0 deletions.
  if (!disk.ListFiles(folder, &names)) return 0;
  const TimeStamp now = Now();
  int deleted = 0;
  for (const std::string& name : names) {
    if (stop.stop_requested()) break;
    if (!EndsWith(name, ".log")) continue;
    const std::string path = JoinPath(folder, name);
    TimeStamp written = 0;
    if (!disk.FileModifiedTime(path, &written)) continue;
    // Age comes from the modification time; only files actually removed are counted.
    if (written + days * kTicksPerDay < now && disk.RemoveFile(path)) ++deleted;
  }
  return deleted;
}

}  // namespace vlm
