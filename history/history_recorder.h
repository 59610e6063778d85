// The engine's run observer that keeps the run history: a worker only
// queues its report (the data moves, nothing is compressed or written
// there), and the recorder's own thread, the database's one writer, writes
// what gathered within a moment as one transaction. A crash loses at most
// the batch being written; SQLite's journal keeps the file whole.
//
// The history never stops the engine: when the database cannot be opened or
// written (locked, full, a read-only folder) the batch is dropped and the
// reason goes to the activity log at most once an hour; a damaged database
// is moved aside as "history.sqlite.corrupt-<YYYYMMDD-HHMMSS>" (never
// emptied) and a new one started. A queue past its bound drops the newest
// reports rather than holding the workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "history/history_db.h"
#include "platform/registry.h"

namespace vlm {

struct HistorySettings {
  std::string data_folder;
  HistoryRetention retention;
  // Lines for the activity log; unset: none.
  std::function<void(const std::string& line)> log;
  // How long the thread gathers reports before writing them.
  std::chrono::milliseconds batch_wait{200};
  // How often retention runs in the background (the first pass a minute
  // after start).
  std::chrono::minutes retention_every{60};
  size_t max_queued = 20000;
};

// Reads `history\keepVersions`, `keepDays` and `maxMegabytes`; a missing,
// empty or negative value keeps its default.
HistoryRetention ReadHistoryRetention(Registry& registry);

class HistoryRecorder : public RunObserver {
 public:
  explicit HistoryRecorder(HistorySettings settings);
  // Writes what is queued, then ends the thread.
  ~HistoryRecorder() override;
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Queues runs that gathered data; nothing at all while history is off.
  void RunEnded(const RunReport& report) override;
  // The notification was deleted: its history goes (after what is queued).
  void Forget(const std::string& id);
  // Asks for a retention pass now.
  void EnforceRetention();
  // Waits until everything queued before the call is handled; false when
  // `timeout` passed first.
  bool Flush(std::chrono::milliseconds timeout);

  bool enabled() const { return settings_.retention.keep_versions > 0; }
  const std::string& path() const { return path_; }
  // The last failure's reason, empty once a batch is written again: for the
  // main window.
  std::string LastFailure() const;
  // Reports dropped because the queue was full.
  std::uint64_t dropped() const;

 private:
  struct Task {
    enum class Kind { kRecord, kForget, kRetention } kind = Kind::kRecord;
    HistoryEntry entry;
  };
  void Loop();
  bool EnsureOpen();
  // A failed step: damage moves the file aside; anything else is logged.
  void Failed(const std::string& reason);
  void LogHourly(const std::string& line);

  const HistorySettings settings_;
  const std::string path_;
  HistoryDb db_;  // the writer's; only the thread touches it

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable handled_signal_;
  std::deque<Task> queue_;
  std::uint64_t queued_total_ = 0;   // tasks ever queued
  std::uint64_t handled_total_ = 0;  // of those, handled
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_logged_ = 0;
  bool stop_ = false;
  std::string last_failure_;
  std::chrono::steady_clock::time_point last_logged_{};
  bool logged_once_ = false;
  std::chrono::steady_clock::time_point last_open_try_{};
  std::thread thread_;
};

}  // namespace vlm
