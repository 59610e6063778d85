/*
 * Keeps each notification's failure streak, overdue mark and outbox count in entries_ under lock_,
 * fed by run reports and the engine's overdue checks and read by HealthOf, Counts and Unhealthy.
 * Each change snapshots the file bytes with a version under lock_, then writes them under
 * save_lock_ only if no newer snapshot was saved, so disk writes stay outside lock_ yet in order.
 * Alerts go into queue_ under queue_lock_ and are sent by one thread started after Load. The
 * destructor stops that thread only after the queue is empty.
 */
#include "engine/health.h"

#include <algorithm>

#include "engine/health_messages.h"
#include "engine/polling.h"
#include "engine/schedule.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr char kHealthFile[] = "health.dat";
constexpr size_t kMaxHealthFile = 8 * 1024 * 1024;
// The overdue grace for polling notifications, and the least grace for any notification.
constexpr TimeStamp kPolledGrace = 15 * kTicksPerMinute;
// The engine's gap between a run and the earliest next one.
constexpr TimeStamp kRescheduleGap = 5 * kTicksPerSecond;

// Tabs and line ends would break the file's lines.
std::string OneField(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // With npos, substr takes the rest of the line. For example, "a\t\tb" gives "a", "", "b", and
    // an empty line gives one empty field.
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

const char* HealthStateName(HealthState state) {
  switch (state) {
    case HealthState::kHealthy: return "healthy";
    case HealthState::kFailing: return "failing";
    case HealthState::kOverdue: return "overdue";
    case HealthState::kUndelivered: return "undelivered";
  }
  // Reached only for a value outside the listed enumerators.
  return "healthy";
}

bool ExpectedRun(const AlertRecord& record, TimeStamp* due, TimeStamp* grace) {
  // A record whose status state is not 0 has no expected run.
  if (record.status.state != 0) return false;
  // Searching from 5 seconds after the last run keeps that run's own occurrence from counting as
  // the next one.
  const TimeStamp from = record.status.query_time + kRescheduleGap;
  TimeStamp next = 0;
  if (NextOccurrence(record.schedule, from, &next) != NextAnswer::kFound) return false;
  *due = next;
  // A polling time, when RecordPollingTime gives one, replaces the due time and gets the fixed
  // 15-minute grace.
  if (TimeStamp poll_at = 0; RecordPollingTime(record, from, from, next, &poll_at)) {
    *due = poll_at;
    *grace = kPolledGrace;
    return true;
  }
  // The period is the gap to the occurrence after the expected one.
  TimeStamp after = 0;
  *grace = kPolledGrace;
  // Searching from one second past next skips next itself. For example, an hourly schedule gives a
  // 60-minute grace, while a 5-minute schedule still gets 15 minutes.
  if (NextOccurrence(record.schedule, next + kTicksPerSecond, &after) == NextAnswer::kFound) {
    *grace = std::max(kPolledGrace, after - next);
  }
  return true;
}

std::vector<MissedRun> MissedRuns(const std::vector<AlertRecord>& records, TimeStamp now) {
  std::vector<MissedRun> missed;
  for (const AlertRecord& record : records) {
    if (record.status.query_time == 0) continue;  // never ran: nothing was missed
    TimeStamp due = 0;
    TimeStamp grace = 0;
    // Late by more than the queue lets a job be: that run was skipped.
    if (ExpectedRun(record, &due, &grace) && due + kTakeOverdue < now) {
      missed.push_back({record.id, record.name, due});
    }
  }
  return missed;
}

void MarkQueuedOverdue(HealthMonitor& monitor, const std::vector<Job>& jobs, TimeStamp now) {
  for (const Job& job : jobs) {
    // Jobs due less than 15 minutes ago are skipped before any schedule lookup.
    if (job.due + kPolledGrace >= now) continue;
    TimeStamp grace = kPolledGrace;
    TimeStamp after = 0;
    // Only jobs whose records have empty tests get the period-based grace. For example, a job due
    // at 9:00 on an hourly schedule is marked only after 10:00.
    if (job.record.tests.empty() && NextOccurrence(job.record.schedule, job.due + kTicksPerSecond,
                                                   &after) == NextAnswer::kFound) {
      grace = std::max(kPolledGrace, after - job.due);
    }
    // MarkOverdue returns early for an entry already alerted, so repeated sweeps give one alert.
    if (job.due + grace < now) monitor.MarkOverdue(job.record.id, job.record.name, job.due);
  }
}

std::string HealthSummary(const HealthCounts& counts) {
  if (!counts.degraded()) return Message(msg::kHealthOk);
  return FormatMessage(msg::kHealthDegraded, counts.failing, counts.overdue, counts.undelivered);
}

HealthMonitor::HealthMonitor(HealthSettings settings) : settings_(std::move(settings)) {
  // Load runs before the thread exists, so it fills entries_ without taking lock_.
  Load();
  thread_ = std::thread([this] { DeliveryLoop(); });
}

HealthMonitor::~HealthMonitor() {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    // Setting stop_ under queue_lock_ keeps the delivery thread's wait from missing it.
    stop_ = true;
  }
  queue_signal_.notify_all();
  thread_.join();
}

void HealthMonitor::Load() {
  if (settings_.disk == nullptr || settings_.data_folder.empty()) return;
  std::string text;
  std::string error;
  const std::string path = settings_.data_folder + "/" + kHealthFile;
  // A missing file is not an error: every notification starts healthy, with no log line.
  if (!settings_.disk->FileExists(path)) return;
  if (!settings_.disk->ReadFile(path, kMaxHealthFile, &text, &error)) {
    if (settings_.log)
      settings_.log(FormatMessage(msg::kHealthFileUnreadable, path.c_str(), error.c_str()));
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> f = SplitTabs(std::string_view(text).substr(start, end - start));
    // A last line without '\n' ends at text.size(), and start then passes the end, which stops the
    // loop.
    start = end + 1;
    // id, name, failures, failing alerted, overdue since, overdue alerted, reason
    if (f.size() != 7 || f[0].empty()) continue;
    Entry entry;
    entry.name = f[1];
    // A negative count reads as 0. A field strtoll cannot parse gives 0, which means not overdue.
    entry.failures = std::max(0, ReadInt(f[2]));
    entry.failing_alerted = f[3] == "1";
    entry.overdue_since = std::strtoll(f[4].c_str(), nullptr, 10);
    entry.overdue_alerted = f[5] == "1";
    entry.reason = f[6];
    entries_.insert_or_assign(f[0], std::move(entry));
  }
}

std::string HealthMonitor::FileBytes() const {
  std::string out;
  for (const auto& [id, e] : entries_) {
    // undelivered and notice are never written, so an entry held only by them leaves no line.
    if (e.failures == 0 && e.overdue_since == 0 && !e.failing_alerted && !e.overdue_alerted) {
      continue;  // healthy: nothing to keep (outbox counts come from the outbox)
    }
    // OneField keeps tabs and line ends out of every field, so Load splits each line back into
    // seven fields.
    out += OneField(id) + "\t" + OneField(e.name) + "\t" + std::to_string(e.failures) + "\t" +
           (e.failing_alerted ? "1" : "0") + "\t" + std::to_string(e.overdue_since) + "\t" +
           (e.overdue_alerted ? "1" : "0") + "\t" + OneField(e.reason) + "\n";
  }
  return out;
}

void HealthMonitor::Save(const std::string& bytes) {
  if (settings_.disk == nullptr || settings_.data_folder.empty()) return;
  const std::string path = settings_.data_folder + "/" + kHealthFile;
  std::string error;
  if (!settings_.disk->WriteFile(path, bytes, &error) && settings_.log) {
    settings_.log(FormatMessage(msg::kHealthFileUnwritable, path.c_str(), error.c_str()));
  }
}

void HealthMonitor::RunEnded(const RunReport& report) {
  if (report.skipped) return;  // held by the send period: it neither failed nor recovered
  std::vector<HealthAlert> alerts;
  std::string bytes;
  unsigned long long version = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(report.id);
    const bool failed = report.outcome == RunOutcome::kFailed;
    if (it == entries_.end()) {
      if (!failed) return;  // healthy and staying so: the common case costs one lookup
      it = entries_.emplace(report.id, Entry{}).first;
    }
    Entry& e = it->second;
    e.name = report.name;
    // A run that overran keeps the notice from an earlier run.
    if (!report.overran) e.notice = report.fail_notice;
    const int fail_after = std::max(1, settings_.fail_after);
    bool changed = false;
    if (failed) {
      ++e.failures;
      // A run past its deadline counts as failing at once.
      if (report.overran) e.failures = std::max(e.failures, fail_after);
      e.reason = report.reason;
      changed = true;
      // failing_alerted allows one failing alert per streak, until a run that does not fail clears
      // it.
      if (e.failures >= fail_after && !e.failing_alerted) {
        e.failing_alerted = true;
        HealthAlert alert{
            HealthAlert::kFailing, report.id, e.name, e.reason, e.failures, e.notice, {}, {}};
        alert.caption = FormatMessage(msg::kHealthFailingCaption, e.name.c_str());
        alert.text =
            FormatMessage(msg::kHealthFailingText, e.name.c_str(), e.failures, e.reason.c_str());
        alerts.push_back(std::move(alert));
      }
    } else if (e.failures != 0 || e.failing_alerted) {
      if (e.failing_alerted) {
        HealthAlert alert{
            HealthAlert::kRecovered, report.id, e.name, {}, e.failures, e.notice, {}, {}};
        alert.caption = FormatMessage(msg::kHealthRecoveredCaption, e.name.c_str());
        alert.text = FormatMessage(msg::kHealthRecoveredText, e.name.c_str(), e.failures);
        alerts.push_back(std::move(alert));
      }
      e.failures = 0;
      e.failing_alerted = false;
      e.reason.clear();
      changed = true;
    }
    // Any run that ended means it is no longer overdue.
    if (e.overdue_since != 0) {
      // "Runs again" is sent only after an overdue alert, on a run that did not fail, and when
      // this run made no other alert.
      if (e.overdue_alerted && !failed && alerts.empty()) {
        HealthAlert alert{HealthAlert::kRecovered, report.id, e.name, {}, 0, e.notice, {}, {}};
        alert.caption = FormatMessage(msg::kHealthRecoveredCaption, e.name.c_str());
        alert.text = FormatMessage(msg::kHealthRunsAgainText, e.name.c_str());
        alerts.push_back(std::move(alert));
      }
      e.overdue_since = 0;
      e.overdue_alerted = false;
      changed = true;
    }
    if (!changed) return;
    // overdue_since was cleared just above, so it is not tested here.
    if (e.failures == 0 && e.undelivered == 0 && !e.failing_alerted) entries_.erase(it);
    bytes = FileBytes();
    // The version is taken under lock_ together with the bytes, so it orders the snapshots by when
    // they were taken.
    version = ++version_;
  }
  {
    std::lock_guard<std::mutex> guard(save_lock_);
    // A newer state written meanwhile must not be overwritten by this one.
    if (version > saved_version_) {
      Save(bytes);
      saved_version_ = version;
    }
  }
  // Alerts are queued only after both locks are released.
  for (HealthAlert& alert : alerts) Queue(std::move(alert));
}

// Passes false so the caller's alert gets no activity-log line here.
void HealthMonitor::Notify(HealthAlert alert) { Queue(std::move(alert), false); }

void HealthMonitor::MarkOverdue(const std::string& id, const std::string& name, TimeStamp due,
                                bool alert_now) {
  std::string bytes;
  unsigned long long version = 0;
  HealthAlert alert;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] creates an entry for an id not seen before.
    Entry& e = entries_[id];
    e.name = name;
    // An overdue mark already alerted keeps its first due time, and nothing is saved or queued.
    if (e.overdue_since != 0 && e.overdue_alerted) return;
    e.overdue_since = due;
    // Set even when alert_now is false, so a later call for the same overdue does not alert.
    e.overdue_alerted = true;
    alert = HealthAlert{HealthAlert::kOverdue, id, name, {}, e.failures, e.notice, {}, {}};
    alert.caption = FormatMessage(msg::kHealthOverdueCaption, name.c_str());
    alert.text = FormatMessage(msg::kHealthOverdueText, name.c_str(), FormatTimeStamp(due).c_str());
    alert.reason = alert.text;
    bytes = FileBytes();
    version = ++version_;
  }
  {
    std::lock_guard<std::mutex> guard(save_lock_);
    if (version > saved_version_) {
      Save(bytes);
      saved_version_ = version;
    }
  }
  if (alert_now) Queue(std::move(alert));
}

// Nothing is saved: undelivered is never written to the file.
void HealthMonitor::SetUndelivered(const std::string& id, const std::string& name, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    if (count <= 0) return;
    it = entries_.emplace(id, Entry{}).first;
    it->second.name = name;
  }
  // A negative count is stored as 0.
  it->second.undelivered = std::max(0, count);
  const Entry& e = it->second;
  if (e.failures == 0 && e.undelivered == 0 && e.overdue_since == 0 && !e.failing_alerted) {
    entries_.erase(it);
  }
}

void HealthMonitor::Forget(const std::string& id) {
  std::string bytes;
  unsigned long long version = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // An unknown id changes nothing and skips the save.
    if (entries_.erase(id) == 0) return;
    bytes = FileBytes();
    version = ++version_;
  }
  std::lock_guard<std::mutex> guard(save_lock_);
  if (version > saved_version_) {
    Save(bytes);
    saved_version_ = version;
  }
}

void HealthMonitor::Retain(const std::function<bool(const std::string& id)>& exists) {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [id, e] : entries_) {
      // Entries with messages in the outbox are kept whatever exists says.
      if (e.undelivered == 0) ids.push_back(id);
    }
  }
  for (const std::string& id : ids) {
    // exists runs outside lock_; an id removed in the meantime makes Forget return without saving.
    if (!exists(id)) Forget(id);
  }
}

NotificationHealth HealthMonitor::Describe(const Entry& e, int fail_after) {
  NotificationHealth health;
  health.failures = e.failures;
  health.reason = e.reason;
  health.overdue_since = e.overdue_since;
  health.undelivered = e.undelivered;
  // The order picks the worst state: failing, then overdue, then undelivered. For example, with
  // fail_after 3, two failures plus an overdue mark give overdue.
  if (e.failures >= std::max(1, fail_after)) {
    health.state = HealthState::kFailing;
  } else if (e.overdue_since != 0) {
    health.state = HealthState::kOverdue;
  } else if (e.undelivered > 0) {
    health.state = HealthState::kUndelivered;
  }
  return health;
}

NotificationHealth HealthMonitor::HealthOf(std::string_view id) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return {};
  return Describe(it->second, settings_.fail_after);
}

HealthCounts HealthMonitor::Counts(const std::vector<std::string>& ids) const {
  HealthCounts counts;
  std::lock_guard<std::mutex> guard(lock_);
  for (const std::string& id : ids) {
    const auto it = entries_.find(id);
    // Ids absent from the map count as healthy.
    const HealthState state = it == entries_.end()
                                  ? HealthState::kHealthy
                                  : Describe(it->second, settings_.fail_after).state;
    switch (state) {
      case HealthState::kHealthy: ++counts.healthy; break;
      case HealthState::kFailing: ++counts.failing; break;
      case HealthState::kOverdue: ++counts.overdue; break;
      case HealthState::kUndelivered: ++counts.undelivered; break;
    }
  }
  return counts;
}

HealthCounts HealthMonitor::Unhealthy() const {
  HealthCounts counts;
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [id, e] : entries_) {
    switch (Describe(e, settings_.fail_after).state) {
      // Entries below every threshold are not counted, and healthy stays 0.
      case HealthState::kHealthy: break;
      case HealthState::kFailing: ++counts.failing; break;
      case HealthState::kOverdue: ++counts.overdue; break;
      case HealthState::kUndelivered: ++counts.undelivered; break;
    }
  }
  return counts;
}

void HealthMonitor::Queue(HealthAlert alert, bool log) {
  // The log line is written on the caller's thread, before the alert is queued.
  if (log && settings_.log) settings_.log(alert.caption + ": " + alert.text);
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    queue_.push_back(std::move(alert));
  }
  queue_signal_.notify_all();
}

void HealthMonitor::Drain() {
  std::unique_lock<std::mutex> lock(queue_lock_);
  // Waits for both conditions, because DeliveryLoop empties queue_ before it delivers the batch.
  queue_signal_.wait(lock, [this] { return queue_.empty() && !delivering_; });
}

void HealthMonitor::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(queue_lock_);
  for (;;) {
    queue_signal_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // On stop with alerts still queued, the loop delivers them first and returns on a later wake.
    if (queue_.empty()) return;  // stopping with nothing left
    std::vector<HealthAlert> batch;
    batch.swap(queue_);
    delivering_ = true;
    // Unlocked while delivering, so Queue and the destructor are not held by a slow sender; new
    // alerts gather for the next batch.
    lock.unlock();
    for (const HealthAlert& alert : batch) {
      if (settings_.deliver) settings_.deliver(alert);
    }
    lock.lock();
    delivering_ = false;
    // Wakes Drain, which waits on the same condition variable.
    queue_signal_.notify_all();
  }
}

}  // namespace vlm
