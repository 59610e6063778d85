// The health of every notification: healthy, failing (runs in a row that
// could not gather or send, with the newest reason's first line), overdue
// (due longer ago than its period, or 15 minutes for polled ones, and not
// run) or undelivered (alerts waiting in the outbox). A run observer keeps
// it; the main window, the API and GET /health read it.
//
// Health alerts: a notification that becomes failing (after `fail_after`
// failed runs in a row) or overdue gives one alert, its recovery one
// "recovered" message, never one per run. They are handed to `deliver` on a
// thread of the monitor's own, so a slow sender never holds a worker.
//
// The failure streaks and which alerts went out are kept in a small file of
// their own, db/health.dat (tab-separated lines, written atomically when a
// streak or an alert changes, never on a healthy run of a healthy
// notification), so a restart neither repeats an alert nor loses a
// "recovered". A file that cannot be read starts everything healthy; one that
// cannot be written leaves a line in the activity log (through `log`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/alert_record.h"
#include "engine/job_queue.h"
#include "engine/run_report.h"
#include "platform/disk.h"
#include "platform/timestamp.h"

namespace vlm {

enum class HealthState { kHealthy, kFailing, kOverdue, kUndelivered };

// "healthy", "failing", "overdue", "undelivered".
const char* HealthStateName(HealthState state);

struct NotificationHealth {
  HealthState state = HealthState::kHealthy;  // the worst that applies
  int failures = 0;                           // failed runs in a row
  std::string reason;                         // the newest failure's first line
  TimeStamp overdue_since = 0;                // the missed due time; 0: not overdue
  int undelivered = 0;                        // messages waiting in the outbox
};

struct HealthCounts {
  int healthy = 0;
  int failing = 0;
  int overdue = 0;
  int undelivered = 0;
  bool degraded() const { return failing + overdue + undelivered > 0; }
};

struct HealthAlert {
  enum Kind { kFailing, kOverdue, kRecovered } kind = kFailing;
  std::string id;
  std::string name;
  std::string reason;
  int failures = 0;
  PluginSlot notice;  // the notification's own failure notice; empty key: none
  // The message as the user reads it: caption and text.
  std::string caption;
  std::string text;
};

struct HealthSettings {
  Disk* disk = nullptr;
  std::string data_folder;  // holds health.dat; empty: nothing is kept
  int fail_after = 3;       // `health\failAfter`; below 1 counts as 1
  std::function<void(const HealthAlert&)> deliver;
  std::function<void(const std::string& line)> log;  // the activity log
};

// When the notification is next due after its last run, and how late it may
// be before it counts as overdue: 15 minutes when it polls, else its period
// (at least 15 minutes). False when nothing is due (disabled, expired).
bool ExpectedRun(const AlertRecord& record, TimeStamp* due, TimeStamp* grace);

// The active notifications whose expected run after their last one lies
// more than 15 minutes before `now` (the queue drops jobs that late): missed
// while the program did not run. Notifications that never ran are not missed.
class HealthMonitor;
struct MissedRun {
  std::string id;
  std::string name;
  TimeStamp due = 0;
};
std::vector<MissedRun> MissedRuns(const std::vector<AlertRecord>& records, TimeStamp now);

// The queued jobs whose due time passed longer than their grace ago (every
// worker busy or stuck): each is marked overdue.
void MarkQueuedOverdue(HealthMonitor& monitor, const std::vector<Job>& jobs, TimeStamp now);

// "ok", or "degraded: N failing, N overdue, N undelivered": what GET /health
// and `velmorant --health` say.
std::string HealthSummary(const HealthCounts& counts);

class HealthMonitor : public RunObserver {
 public:
  explicit HealthMonitor(HealthSettings settings);
  // Delivers the alerts already handed over, then ends its thread.
  ~HealthMonitor() override;
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

  void RunEnded(const RunReport& report) override;
  // A dropped job is overdue at once: it will not run until scheduled anew.
  void JobDropped(const std::string& id, const std::string& name, TimeStamp due) override {
    MarkOverdue(id, name, due);
  }
  // Overdue by the engine's queue or at start: marks it and, unless `alert`
  // is false (start-up lists them all in one), alerts once; the next run that
  // ends clears it.
  void MarkOverdue(const std::string& id, const std::string& name, TimeStamp due,
                   bool alert = true);
  // Hands an alert of the caller's to the delivery thread (start-up's list).
  void Notify(HealthAlert alert);
  // The outbox holds `count` messages of the notification (0: none).
  void SetUndelivered(const std::string& id, const std::string& name, int count);
  // A deleted notification.
  void Forget(const std::string& id);
  // Forgets every notification `exists` says is gone (deleted meanwhile), so
  // none keeps the program degraded; messages of it in the outbox still count.
  void Retain(const std::function<bool(const std::string& id)>& exists);

  NotificationHealth HealthOf(std::string_view id) const;
  // Counts over `ids` (every notification of the list); ids the monitor
  // never heard of are healthy.
  HealthCounts Counts(const std::vector<std::string>& ids) const;
  // Counts over every notification the monitor knows that is not healthy,
  // `healthy` left 0: for GET /health, which needs no list.
  HealthCounts Unhealthy() const;
  // Waits until every alert handed over so far was delivered (tests, stop).
  void Drain();

 private:
  struct Entry {
    std::string name;
    int failures = 0;
    std::string reason;
    bool failing_alerted = false;
    TimeStamp overdue_since = 0;
    bool overdue_alerted = false;
    int undelivered = 0;
    PluginSlot notice;  // from its newest run; not kept in the file
  };
  static NotificationHealth Describe(const Entry& entry, int fail_after);
  void Load();
  // Under lock_: the file's bytes now, handed to Save outside the lock.
  std::string FileBytes() const;
  void Save(const std::string& bytes);
  // Hands the alert to the delivery thread, with its line in the activity log.
  void Queue(HealthAlert alert, bool log = true);
  void DeliveryLoop();

  const HealthSettings settings_;
  mutable std::mutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::mutex save_lock_;                  // one write of the file at a time, newest last
  unsigned long long version_ = 0;        // under lock_
  unsigned long long saved_version_ = 0;  // under save_lock_

  std::mutex queue_lock_;
  std::condition_variable queue_signal_;
  std::vector<HealthAlert> queue_;
  bool delivering_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vlm
