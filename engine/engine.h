// The alert engine: the job queue of notifications waiting for their due
// time, the worker threads that run them through the pipeline, the status
// files and run logs that record each run, and the activity log.
#pragma once

#include <atomic>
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

#include "engine/activity_log.h"
#include "engine/alert_record.h"
#include "engine/condition_evaluator.h"
#include "engine/job_queue.h"
#include "engine/pipeline.h"
#include "engine/run_report.h"
#include "engine/status_journal.h"
#include "engine/ui_sink.h"
#include "engine/watchdog.h"
#include "platform/disk.h"
#include "plugins/plugin_calls.h"

namespace vlm {

struct EngineSettings {
  std::string data_folder;
  std::string log_folder;
  std::string temp_folder;
  int log_data = 0;  // gathered bytes copied into run logs
  // Built-in tests; null: they fail, so nothing is sent on them.
  ConditionEvaluator* conditions = nullptr;
  // The main window at construction; may be null (see SetUiSink).
  std::shared_ptr<UiMessageSink> ui;
  // Starts playing a sound file without waiting; unset: silence.
  std::function<void(const std::string& path)> play_sound;
  // Called on a worker whose run threw, before that worker ends: the owner
  // asks the main window to quit and starts the recovery restart.
  std::function<void()> worker_crashed;
  // How long an idle worker waits before looking at the queue again; a stop
  // ends the wait at once.
  std::chrono::milliseconds idle_wait{1000};
  // A run past its deadline is reported, its notification marked failing and
  // a replacement worker started (engine/watchdog.h). Zero: each run's
  // deadline from its notification's time limits.
  std::chrono::milliseconds run_deadline{0};
  std::chrono::milliseconds watchdog_tick{1000};
  // How often the status journal is written into the status files.
  std::chrono::milliseconds checkpoint_interval{30'000};
};

struct RunResult {
  std::string id;
  RunOutcome outcome = RunOutcome::kNotSent;
  AlertStatus status;   // after the run
  std::string run_log;  // as written to the notification's log file
};

// How long the status writer lets finished runs gather before one batch.
inline constexpr auto kStatusGathering = std::chrono::milliseconds(200);

// Statuses reach the disk soon after each run: a finished run hands its
// status to the status writer, a thread that appends what gathered within a
// moment to the status journal as one batch (one write, one flush), well
// within a second, so a crash or kill loses no run that ended more than that
// ago; the journal's checkpoint writes them into the status files later.
// RunNow returns only once its runs' statuses are on disk.
class Engine {
 public:
  Engine(PipelinePlugins& plugins, Disk& disk, EngineSettings settings);
  // Stops and joins the workers and the status writer, flushes the queue
  // into the status files and the activity buffer into its file.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the workers, 1 to 1000 of them (any other count gives 5). Once.
  void Start(int thread_count);
  // Sets the stop event: workers end after their current job.
  void Stop();
  // Waits for every worker to end; call after Stop.
  void Join();
  // True once stopped; waits at most `timeout` for it.
  bool WaitForStop(std::chrono::milliseconds timeout);

  // The main window attaches once it exists and detaches (null) as it goes;
  // a post already under way keeps its sink alive until it returns. Without
  // a sink, expired notifications are deleted here and undelivered failure
  // notices go to the activity log.
  void SetUiSink(std::shared_ptr<UiMessageSink> sink);
  // The `logData` setting changed; later runs use it.
  void SetLogData(int bytes);
  // Every later run's report goes to `observer` too (see run_report.h).
  void AddRunObserver(std::shared_ptr<RunObserver> observer);

  // Queues the next run of every active notification; expired ones whose
  // schedule says so are deleted.
  void Schedule(const std::vector<AlertRecord>& records);
  // Schedules the record unless a job of its id is queued.
  void RescheduleOne(const AlertRecord& record);
  bool IsQueued(std::string_view id);
  // The system clock was changed: computes every queued notification's next
  // run again from its schedule and its newest status.
  void RescheduleAll();
  // A notification the user changed, enabled or disabled: replaces its
  // queued jobs, keeping their status.
  void Update(const AlertRecord& record);
  // A deleted notification: its queued jobs go, and a run under way ends
  // without queueing it again or writing its status.
  void Remove(std::string_view id);
  // Writes the status of every queued notification and empties the queue.
  void Flush();
  // Writes the statuses handed to the status writer now, on this thread.
  void WritePendingStatuses();
  // One line per job: "<n>- <name> (<id>) : <due time>".
  bool DumpQueue(const std::string& path, std::string* error);
  std::vector<Job> QueuedJobs();

  // Runs the notifications now, on up to `parallel` threads at once (the
  // calling thread counts as one), recording status, reschedule and run log
  // as a scheduled run does. A queued job of the same id is taken out and its
  // status used. Results come back in the order of `records`.
  std::vector<RunResult> RunNow(const std::vector<AlertRecord>& records, int parallel = 1);
  // The same, taking the records over instead of copying them.
  std::vector<RunResult> RunNow(std::vector<AlertRecord>&& records, int parallel = 1);

  ActivityLog& activity_log() { return activity_log_; }
  const EngineSettings& settings() const { return settings_; }

 private:
  enum class Placed { kQueued, kAlreadyQueued, kDeleted, kNotQueued };

  // Where the record goes next; `due` is set for kQueued. Adds nothing.
  Placed NextPlace(const AlertRecord& record, TimeStamp now, TimeStamp* due) const;
  Placed PlaceLocked(const AlertRecord& record, TimeStamp now, std::vector<std::string>* expired);
  void DeleteExpired(const std::vector<std::string>& ids);
  // Hands the status to the writer and writes it before returning.
  void WriteStatus(const AlertRecord& record);
  // Hands the status to the writer, which writes it within a moment.
  void SaveStatusSoon(const std::string& id, const std::string& name, const AlertStatus& status);
  // Drops statuses not yet written: the notification's files are going.
  void ForgetPendingStatuses(const std::vector<std::string>& ids);
  void StatusWriterLoop();
  std::shared_ptr<UiMessageSink> Sink();
  bool TakeNext(Job* job);
  // `ticket`: the watchdog's for a worker's run (0: RunNow's, unwatched).
  RunResult RunJob(AlertRecord record, std::uint64_t ticket = 0);
  // Runs every record: copies of const ones, the others taken over.
  template <typename Records>
  std::vector<RunResult> RunAll(Records& records, int parallel);
  void WorkerLoop();

  PipelinePlugins& plugins_;
  Disk& disk_;
  const EngineSettings settings_;
  ActivityLog activity_log_;
  // Null without a data folder: statuses then go straight into their files.
  std::unique_ptr<StatusJournal> journal_;

  std::mutex queue_lock_;
  JobQueue queue_;
  // Under queue_lock_: runs under way by id, and what the user did to those
  // meanwhile, settled when the last of their runs ends.
  enum class Change { kEdited, kEditedCountCleared, kDisabled, kDeleted };
  std::map<std::string, int, std::less<>> running_;
  std::map<std::string, Change, std::less<>> changed_while_running_;

  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stop_ = false;

  std::mutex ui_lock_;
  std::shared_ptr<UiMessageSink> ui_;
  std::atomic<int> log_data_;
  // Under ui_lock_; copied for each run, so one added meanwhile waits for
  // the next.
  std::vector<std::shared_ptr<RunObserver>> observers_;
  std::vector<std::shared_ptr<RunObserver>> Observers();

  std::vector<std::thread> workers_;

  // The watchdog's report of a stuck run: the activity log, the observers and
  // a replacement worker, which ends in its turn once the stuck run returns.
  void RunStuck(const StuckRun& run);
  std::mutex extra_lock_;
  std::vector<std::thread> extra_workers_;
  std::unique_ptr<RunWatchdog> watchdog_;  // from Start on

  // Statuses waiting for the writer, by id (the newest wins). Batches are
  // written under write_lock_, taken from pending_ while it is held, so a
  // batch never lands after a newer one.
  std::mutex write_lock_;
  std::mutex pending_lock_;
  std::condition_variable pending_signal_;
  struct PendingStatus {
    std::string name;   // for the activity log, should the write fail
    std::string bytes;  // the status file as it goes to disk
  };
  using StatusBatch = std::map<std::string, PendingStatus, std::less<>>;
  // Appends the batch to the journal, or writes it into the files when the
  // journal cannot take it; a failure is pinned on each notification it
  // concerns with a line in the activity log.
  void WriteStatusBatch(StatusBatch& batch);
  StatusBatch pending_;
  bool writer_stop_ = false;
  std::thread status_writer_;
};

}  // namespace vlm
