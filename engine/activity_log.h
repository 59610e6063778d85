// The log files of the log folder: the run log each processing run of a
// notification appends to that notification's file of the day, the general
// activity log of the engine and the main window (buffered, written in
// batches), and the cleaner that deletes old log files.
#pragma once

#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/timestamp.h"

namespace vlm {

// Appends "[MM/DD/YYYY hh:mm:ss] text\r\n" with the current local time; an
// empty text adds nothing.
void AppendEntry(std::string* log, std::string_view text);

// "<folder>/<id><MM><D>.log": the month with two digits, the day without.
std::string RunLogPath(std::string_view folder, std::string_view id, TimeStamp day);
// "<folder>/alert_<MM><DD><YYYY>.log".
std::string ActivityLogPath(std::string_view folder, TimeStamp day);

// Appends the run log and a closing rule to today's file of the notification,
// in one append. False when the file cannot be written; the run log is lost.
bool WriteRunLog(Disk& disk, std::string_view folder, std::string_view id, std::string_view run_log,
                 std::string* error);

// The activity buffer and its log lock. Entries stay in memory until the
// buffer passes 2,000 characters or a flush is asked for; when the day's file
// cannot be written the buffer is kept for the next attempt. Destruction
// flushes.
class ActivityLog {
 public:
  ActivityLog(Disk& disk, std::string folder);
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  void Log(std::string_view text, bool flush = false);

 private:
  Disk& disk_;
  const std::string folder_;
  std::mutex lock_;
  std::string buffer_;
};

// Deletes every "*.log" file of the folder whose last write lies more than
// `days` days before now; returns how many were deleted. Stops early when
// `stop` is requested.
int CleanLogs(Disk& disk, const std::string& folder, int days, std::stop_token stop = {});

}  // namespace vlm
