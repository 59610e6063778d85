#include "engine/engine.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <type_traits>

#include "engine/alert_file.h"
#include "engine/health_messages.h"
#include "engine/polling.h"
#include "engine/schedule.h"
#include "engine/status_file.h"
#include "platform/messages.h"
#include "platform/share_out.h"
#include "platform/wait_clock.h"

namespace vlm {
namespace {

constexpr int kDefaultWorkers = 5;
constexpr int kMaxWorkers = 1000;
// A run's query time is this much behind the earliest next run.
constexpr TimeStamp kRescheduleGap = 5 * kTicksPerSecond;
}  // namespace

Engine::Engine(PipelinePlugins& plugins, Disk& disk, EngineSettings settings)
    : plugins_(plugins),
      disk_(disk),
      settings_(std::move(settings)),
      activity_log_(disk, settings_.log_folder),
      journal_(settings_.data_folder.empty()
                   ? nullptr
                   : std::make_unique<StatusJournal>(
                         disk, settings_.data_folder,
                         StatusJournalOptions{
                             .interval = settings_.checkpoint_interval,
                             .log = [this](const std::string& line) { activity_log_.Log(line); }})),
      ui_(settings_.ui),
      log_data_(settings_.log_data),
      status_writer_([this] { StatusWriterLoop(); }) {}

Engine::~Engine() {
  Stop();
  Join();
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    writer_stop_ = true;
  }
  pending_signal_.notify_all();
  status_writer_.join();
  Flush();
  if (journal_) journal_->Close();
  activity_log_.Log({}, true);
}

void Engine::StatusWriterLoop() {
  std::unique_lock<std::mutex> lock(pending_lock_);
  for (;;) {
    Wait(pending_signal_, lock, [this] { return writer_stop_ || !pending_.empty(); });
    if (writer_stop_) return;  // the owner's Flush writes what is left
    // Runs that end together share one batch and its flush.
    WaitFor(pending_signal_, lock, kStatusGathering, [this] { return writer_stop_; });
    lock.unlock();
    WritePendingStatuses();
    lock.lock();
  }
}

void Engine::SaveStatusSoon(const std::string& id, const std::string& name,
                            const AlertStatus& status) {
  PendingStatus pending{name, StatusFileBytes(status)};
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    pending_.insert_or_assign(id, std::move(pending));
  }
  pending_signal_.notify_all();
}

void Engine::WritePendingStatuses() {
  std::lock_guard<std::mutex> writing(write_lock_);
  StatusBatch batch;
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    batch.swap(pending_);
  }
  WriteStatusBatch(batch);
}

void Engine::WriteStatusBatch(StatusBatch& batch) {
  if (batch.empty()) return;
  if (journal_) {
    std::vector<JournalStatus> statuses;
    statuses.reserve(batch.size());
    for (const auto& [id, pending] : batch) {
      statuses.push_back(
          {StatusFilePath(AlertFilePath(settings_.data_folder, id)), pending.name, pending.bytes});
    }
    if (journal_->Append(std::move(statuses), nullptr)) return;
  }
  std::vector<FileWrite> files;
  files.reserve(batch.size());
  for (auto& [id, pending] : batch) {
    files.push_back(
        {StatusFilePath(AlertFilePath(settings_.data_folder, id)), std::move(pending.bytes)});
  }
  if (disk_.WriteFiles(files, nullptr)) return;
  // The batch reports its first failure only: each file again, alone, so
  // that every notification whose status did not reach the disk is named.
  size_t i = 0;
  for (const auto& [id, pending] : batch) {
    const FileWrite& file = files[i++];
    std::string error;
    if (!disk_.WriteFile(file.path, file.contents, &error)) {
      activity_log_.Log(
          FormatMessage(msg::kStatusWriteFailed, pending.name.c_str(), id.c_str(), error.c_str()));
    }
  }
}

void Engine::ForgetPendingStatuses(const std::vector<std::string>& ids) {
  // Taking the write lock waits for a batch under way, which may hold them.
  std::lock_guard<std::mutex> writing(write_lock_);
  std::lock_guard<std::mutex> guard(pending_lock_);
  for (const std::string& id : ids) pending_.erase(id);
  if (journal_) {
    std::vector<std::string> paths;
    for (const std::string& id : ids) {
      paths.push_back(StatusFilePath(AlertFilePath(settings_.data_folder, id)));
    }
    journal_->Forget(paths);
  }
}

void Engine::Start(int thread_count) {
  if (!workers_.empty()) return;
  watchdog_ = std::make_unique<RunWatchdog>([this](const StuckRun& run) { RunStuck(run); },
                                            settings_.watchdog_tick);
  const int count =
      thread_count >= 1 && thread_count <= kMaxWorkers ? thread_count : kDefaultWorkers;
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    try {
      workers_.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads; run with those we have
    }
  }
}

void Engine::Stop() {
  {
    std::lock_guard<std::mutex> guard(stop_lock_);
    stop_ = true;
  }
  stop_signal_.notify_all();
}

void Engine::Join() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  // Replacements started meanwhile are joined too, one at a time.
  for (;;) {
    std::thread extra;
    {
      std::lock_guard<std::mutex> guard(extra_lock_);
      if (extra_workers_.empty()) break;
      extra = std::move(extra_workers_.back());
      extra_workers_.pop_back();
    }
    if (extra.joinable()) extra.join();
  }
}

void Engine::RunStuck(const StuckRun& run) {
  const int seconds = static_cast<int>(run.deadline.count() / 1000);
  activity_log_.Log(FormatMessage(msg::kRunStuck, run.name.c_str(), run.id.c_str(), seconds));
  RunReport report;
  report.id = run.id;
  report.name = run.name;
  report.time = Now();
  report.outcome = RunOutcome::kFailed;
  report.reason = FormatMessage(msg::kRunStuckReason, seconds);
  report.overran = true;
  for (const std::shared_ptr<RunObserver>& observer : Observers()) observer->RunEnded(report);
  std::lock_guard<std::mutex> guard(extra_lock_);
  {
    std::lock_guard<std::mutex> stopping(stop_lock_);
    if (stop_) return;
  }
  try {
    extra_workers_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
    // No thread to be had: the others carry on with one fewer.
  }
}

bool Engine::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(stop_lock_);
  return stop_signal_.wait_for(lock, timeout, [this] { return stop_; });
}

void Engine::SetUiSink(std::shared_ptr<UiMessageSink> sink) {
  std::lock_guard<std::mutex> guard(ui_lock_);
  ui_ = std::move(sink);
}

std::shared_ptr<UiMessageSink> Engine::Sink() {
  std::lock_guard<std::mutex> guard(ui_lock_);
  return ui_;
}

void Engine::SetLogData(int bytes) { log_data_.store(bytes); }

void Engine::AddRunObserver(std::shared_ptr<RunObserver> observer) {
  std::lock_guard<std::mutex> guard(ui_lock_);
  observers_.push_back(std::move(observer));
}

std::vector<std::shared_ptr<RunObserver>> Engine::Observers() {
  std::lock_guard<std::mutex> guard(ui_lock_);
  return observers_;
}

Engine::Placed Engine::NextPlace(const AlertRecord& record, TimeStamp now, TimeStamp* due) const {
  if (record.status.state != 0) return Placed::kNotQueued;
  const TimeStamp midnight = StartOfDay(now);
  const TimeStamp query = record.status.query_time;
  const TimeStamp from = query < midnight ? midnight : query + kRescheduleGap;
  TimeStamp next = 0;
  const NextAnswer answer = NextOccurrence(record.schedule, from, &next);
  if (answer == NextAnswer::kFound) {
    if (next < now && NextOccurrence(record.schedule, now, &next) != NextAnswer::kFound) {
      return Placed::kNotQueued;
    }
    *due = next;
    TimeStamp poll_at = 0;
    if (RecordPollingTime(record, now, from, next, &poll_at)) *due = poll_at;
    return Placed::kQueued;
  }
  if (answer == NextAnswer::kExpired && record.schedule.expire_delete) return Placed::kDeleted;
  return Placed::kNotQueued;
}

Engine::Placed Engine::PlaceLocked(const AlertRecord& record, TimeStamp now,
                                   std::vector<std::string>* expired) {
  TimeStamp due = 0;
  const Placed placed = NextPlace(record, now, &due);
  if (placed == Placed::kQueued) queue_.Add(Job{due, record});
  if (placed == Placed::kDeleted) expired->push_back(record.id);
  return placed;
}

void Engine::DeleteExpired(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  ForgetPendingStatuses(ids);
  const std::shared_ptr<UiMessageSink> ui = Sink();
  for (const std::string& id : ids) {
    if (ui) {
      ui->PostAlertDeleted(id);
    } else {
      const std::string path = AlertFilePath(settings_.data_folder, id);
      disk_.RemoveFile(path);
      disk_.RemoveFile(StatusFilePath(path));
    }
  }
}

void Engine::WriteStatus(const AlertRecord& record) {
  // Through the writer, so that an older status waiting there cannot land
  // after this one.
  SaveStatusSoon(record.id, record.name, record.status);
  WritePendingStatuses();
}

void Engine::Schedule(const std::vector<AlertRecord>& records) {
  std::vector<std::string> expired;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    const TimeStamp now = Now();
    for (const AlertRecord& record : records) PlaceLocked(record, now, &expired);
  }
  DeleteExpired(expired);
}

void Engine::RescheduleOne(const AlertRecord& record) {
  std::vector<std::string> expired;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    if (!queue_.Contains(record.id)) PlaceLocked(record, Now(), &expired);
  }
  DeleteExpired(expired);
}

void Engine::RescheduleAll() {
  std::vector<std::string> expired;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    std::vector<Job> all = queue_.TakeAll();
    // The last job of a notification carries its newest status; one job each.
    std::set<std::string_view> placed;
    const TimeStamp now = Now();
    for (auto job = all.rbegin(); job != all.rend(); ++job) {
      if (placed.insert(job->record.id).second) PlaceLocked(job->record, now, &expired);
    }
  }
  DeleteExpired(expired);
}

bool Engine::IsQueued(std::string_view id) {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return queue_.Contains(id);
}

void Engine::Update(const AlertRecord& record) {
  std::vector<std::string> expired;
  bool disabled = false;
  AlertStatus kept;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    // A run under way ends as the user now wants; a deletion stays.
    if (running_.count(record.id) != 0) {
      Change& change = changed_while_running_.try_emplace(record.id, Change::kEdited).first->second;
      if (change != Change::kDeleted) {
        change = record.status.state != 0         ? Change::kDisabled
                 : record.status.sent_number == 0 ? Change::kEditedCountCleared
                                                  : Change::kEdited;
      }
    }
    std::vector<Job> removed = queue_.Remove(record.id);
    if (removed.empty()) {
      PlaceLocked(record, Now(), &expired);
    } else {
      kept = std::move(removed.back().record.status);
      if (record.status.state != 0) {
        kept.state = 1;
        disabled = true;
      } else {
        AlertRecord changed = record;
        if (record.status.sent_number == 0) kept.sent_number = 0;
        changed.status = kept;
        PlaceLocked(changed, Now(), &expired);
      }
    }
  }
  if (disabled) {
    AlertRecord stopped = record;
    stopped.status = kept;
    WriteStatus(stopped);
  }
  DeleteExpired(expired);
}

void Engine::Remove(std::string_view id) {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    queue_.Remove(id);
    if (running_.count(id) != 0)
      changed_while_running_.insert_or_assign(std::string(id), Change::kDeleted);
  }
  // No status of it may be written once the caller removes its files.
  ForgetPendingStatuses({std::string(id)});
}

void Engine::Flush() {
  std::vector<Job> all;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    all = queue_.TakeAll();
  }
  // The last job of a notification carries its newest status.
  std::map<std::string_view, const Job*> latest;
  for (const Job& job : all) latest[job.record.id] = &job;
  // One batch with what the writer still holds: the files are flushed
  // together rather than one after another. A status the writer holds is
  // never newer than one queued without being saved.
  std::lock_guard<std::mutex> writing(write_lock_);
  StatusBatch batch;
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    batch.swap(pending_);
  }
  for (const auto& [id, job] : latest) {
    if (!job->status_saved) {
      batch.insert_or_assign(std::string(id),
                             PendingStatus{job->record.name, StatusFileBytes(job->record.status)});
    }
  }
  WriteStatusBatch(batch);
}

bool Engine::DumpQueue(const std::string& path, std::string* error) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    text = queue_.DumpText();
  }
  return disk_.WriteFile(path, text, error);
}

std::vector<Job> Engine::QueuedJobs() {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return queue_.jobs();
}

bool Engine::TakeNext(Job* job) {
  std::vector<Job> dropped;
  bool taken = false;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    taken = queue_.TakeDue(Now(), job, &dropped);
    if (taken) ++running_[job->record.id];
  }
  // A dropped job is not run again until it is scheduled anew; its status
  // (counters, history, sent keys) must not be lost with it.
  for (const Job& old : dropped) WriteStatus(old.record);
  // Those who watch health are told, or the notification would go silent.
  if (!dropped.empty()) {
    for (const std::shared_ptr<RunObserver>& observer : Observers()) {
      for (const Job& old : dropped) observer->JobDropped(old.record.id, old.record.name, old.due);
    }
  }
  return taken;
}

RunResult Engine::RunJob(AlertRecord record, std::uint64_t ticket) {
  PipelineContext context;
  std::optional<WatchedPlugins> watched;
  if (ticket != 0) watched.emplace(plugins_, *watchdog_, ticket);
  context.plugins = watched ? static_cast<PipelinePlugins*>(&*watched) : &plugins_;
  context.conditions = settings_.conditions;
  context.log_data = log_data_.load();
  context.play_sound = settings_.play_sound;
  context.undelivered_notice = [this, ticket](const std::string& caption,
                                              const std::string& notice) {
    if (ticket != 0 && watchdog_->GivenUp(ticket)) return;  // its result is discarded
    if (const std::shared_ptr<UiMessageSink> ui = Sink()) {
      ui->PostPopAlert(caption, notice);
    } else {
      activity_log_.Log(caption + "\r\n" + notice);
    }
  };

  RunResult result;
  result.id = record.id;
  const std::string name = record.name;  // the record may move into the queue
  const std::vector<std::shared_ptr<RunObserver>> observers = Observers();
  // The report copies the gathered data and message: only for an audience.
  std::optional<RunReport> report;
  if (!observers.empty()) report.emplace();
  result.outcome = RunPipeline(context, &record, &result.run_log, report ? &*report : nullptr);
  result.status = record.status;

  // Where the notification goes next is settled under the queue's lock
  // together with what the user did to it while it ran.
  TimeStamp due = 0;
  const Placed next =
      record.status.state == 0 ? NextPlace(record, Now(), &due) : Placed::kNotQueued;
  bool write_status = false;
  bool deleted_after_run = false;
  // What goes to the status file soon: this run's outcome, unless deleted.
  std::optional<AlertStatus> save_soon;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    std::optional<Change> change;
    if (const auto run = running_.find(result.id); run != running_.end() && --run->second == 0) {
      running_.erase(run);
      if (const auto it = changed_while_running_.find(result.id);
          it != changed_while_running_.end()) {
        change = it->second;
        changed_while_running_.erase(it);
      }
    } else if (const auto it = changed_while_running_.find(result.id);
               it != changed_while_running_.end()) {
      change = it->second;
    }
    if (change == Change::kDeleted) {
      // Gone: nothing of it is queued, written or reported.
      report.reset();
    } else if (change == Change::kDisabled) {
      result.status.state = record.status.state = 1;
      write_status = true;
    } else if (change) {
      // Edited: the job the edit queued has the new settings; it takes this
      // run's status, which is newer than the one it was saved with.
      std::vector<Job> edited = queue_.Remove(result.id);
      if (change == Change::kEditedCountCleared) record.status.sent_number = 0;
      if (edited.empty()) {
        write_status = true;  // the edit queued nothing: keep the status on disk
      } else {
        Job job = std::move(edited.back());
        job.record.status = record.status;
        job.record.status.state = 0;
        save_soon = job.record.status;
        job.status_saved = true;
        queue_.Add(std::move(job));
      }
    } else if (record.status.state != 0) {
      write_status = true;
    } else {
      const bool already = queue_.Contains(result.id);
      // The record itself moves into the queue: copying a whole record would
      // cost as much as the rest of the bookkeeping.
      if (!already) save_soon = record.status;
      if (!already && next == Placed::kQueued) queue_.Add(Job{due, std::move(record), true});
      if (!already && next == Placed::kDeleted) deleted_after_run = true;
      // With no next run the status would travel nowhere: keep it on disk.
      write_status = !already && next == Placed::kNotQueued;
    }
  }
  if (deleted_after_run) {
    DeleteExpired({result.id});
  } else if (write_status) {
    SaveStatusSoon(result.id, name, record.status);
  } else if (save_soon) {
    SaveStatusSoon(result.id, name, *save_soon);
  }
  std::string error;
  if (!WriteRunLog(disk_, settings_.log_folder, result.id, result.run_log, &error)) {
    activity_log_.Log(
        FormatMessage(msg::kRunLogWriteFailed, name.c_str(), result.id.c_str(), error.c_str()));
  }
  // A run the watchdog gave up was reported then; nothing more of it.
  if (ticket != 0 && watchdog_->GivenUp(ticket)) report.reset();
  if (report) {
    report->id = result.id;
    report->name = name;
    report->outcome = result.outcome;
    for (const std::shared_ptr<RunObserver>& observer : observers) observer->RunEnded(*report);
  }
  return result;
}

template <typename Records>
std::vector<RunResult> Engine::RunAll(Records& records, int parallel) {
  std::vector<RunResult> results(records.size());
  ShareOut(records.size(), static_cast<size_t>(std::clamp(parallel, 1, 1000)), [&](size_t i) {
    AlertRecord run = [&]() -> AlertRecord {
      if constexpr (std::is_const_v<Records>) {
        return records[i];
      } else {
        return std::move(records[i]);
      }
    }();
    {
      std::lock_guard<std::mutex> guard(queue_lock_);
      std::vector<Job> queued = queue_.Remove(run.id);
      if (!queued.empty()) run.status = std::move(queued.back().record.status);
      ++running_[run.id];
    }
    results[i] = RunJob(std::move(run));
  });
  return results;
}

// The caller reports the outcomes next, so their statuses go to disk first.
std::vector<RunResult> Engine::RunNow(const std::vector<AlertRecord>& records, int parallel) {
  std::vector<RunResult> results = RunAll(records, parallel);
  WritePendingStatuses();
  return results;
}

std::vector<RunResult> Engine::RunNow(std::vector<AlertRecord>&& records, int parallel) {
  std::vector<RunResult> results = RunAll(records, parallel);
  WritePendingStatuses();
  return results;
}

void Engine::WorkerLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(stop_lock_);
      if (stop_) return;
    }
    Job job;
    if (TakeNext(&job)) {
      const std::string id = job.record.id;
      const std::string name = job.record.name;
      const std::uint64_t ticket = watchdog_->Begin(
          id, name,
          settings_.run_deadline.count() > 0 ? settings_.run_deadline : RunDeadline(job.record));
      try {
        RunJob(std::move(job.record), ticket);
      } catch (...) {
        watchdog_->End(ticket);
        if (settings_.worker_crashed) settings_.worker_crashed();
        return;
      }
      // A replacement took this worker's place while its run was stuck.
      if (watchdog_->End(ticket)) {
        activity_log_.Log(FormatMessage(msg::kRunStuckEnded, name.c_str(), id.c_str()));
        return;
      }
    } else {
      std::unique_lock<std::mutex> lock(stop_lock_);
      WaitFor(stop_signal_, lock, settings_.idle_wait, [this] { return stop_; });
    }
  }
}

}  // namespace vlm
