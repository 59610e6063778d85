/*
 * Runs the history's writer thread: RunEnded, Forget and EnforceRetention put tasks on a locked
 * queue and wake Loop, which takes the whole queue at once and works on it without the lock.
 * Consecutive run records go to the database as one batch; a forget or a retention request first
 * writes the batch before it, so the order of calls holds. Every failure goes through Failed,
 * which closes the database and either notes a passing reason or moves a damaged file aside so the
 * next open starts a new one. Flush waits on counters of queued and handled tasks.
 */
#include "history/history_recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "history/history_messages.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

// A failed open is tried again at most this often, so that a read-only
// folder costs the thread little.
constexpr std::chrono::seconds kReopenPause{5};

// A missing or empty value, or one ReadInt reads as negative, leaves the default in place.
void ReadSetting(Registry& registry, const char* name, int* out) {
  std::string value;
  if (!registry.GetValue(std::string(kVelmorantKey) + "\\history", name, &value)) return;
  if (value.empty()) return;
  const int read = ReadInt(value);
  if (read >= 0) *out = read;
}

}  // namespace

HistoryRetention ReadHistoryRetention(Registry& registry) {
  HistoryRetention retention;
  ReadSetting(registry, "keepVersions", &retention.keep_versions);
  ReadSetting(registry, "keepDays", &retention.keep_days);
  ReadSetting(registry, "maxMegabytes", &retention.max_megabytes);
  return retention;
}

HistoryRecorder::HistoryRecorder(HistorySettings settings)
    : settings_(std::move(settings)), path_(HistoryDbPath(settings_.data_folder)) {
  // With history off no thread starts, and every queuing call returns at once.
  if (enabled()) thread_ = std::thread([this] { Loop(); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock so that Loop's wait sees it; Loop still works through what is queued
    // before it returns.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HistoryRecorder::RunEnded(const RunReport& report) {
  // Runs that gathered no data leave no trace in the history.
  if (!enabled() || !report.gathered) return;
  Task task;
  HistoryEntry& e = task.entry;
  e.id = report.id;
  e.time = report.time;
  e.outcome = report.outcome;
  e.reason = report.reason;
  // Texts travel between plug-ins and host with their terminating NUL; it
  // is no part of the page, and would show as a last line of its own.
  auto text = [](std::string_view bytes) {
    // "abc\0" becomes "abc"; a text with no trailing NUL stays as it is.
    return std::string(bytes.ends_with('\0') ? bytes.substr(0, bytes.size() - 1) : bytes);
  };
  e.data = text(report.data);
  e.message = text(report.message);
  e.values = report.values;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only run records are held to the limit; forget and retention tasks are always queued.
    // Dropped runs are counted here and reported by Loop.
    if (queue_.size() >= settings_.max_queued) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(task));
    ++queued_total_;
  }
  wake_.notify_one();
}

void HistoryRecorder::Forget(const std::string& id) {
  if (!enabled()) return;
  Task task;
  task.kind = Task::Kind::kForget;
  task.entry.id = id;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(task));
    ++queued_total_;
  }
  wake_.notify_one();
}

void HistoryRecorder::EnforceRetention() {
  if (!enabled()) return;
  Task task;
  task.kind = Task::Kind::kRetention;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(task));
    ++queued_total_;
  }
  wake_.notify_one();
}

bool HistoryRecorder::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // Only tasks queued before this call are waited for: true once the thread has handled that many,
  // whether or not they succeeded; false when the timeout passes first.
  const std::uint64_t target = queued_total_;
  wake_.notify_one();
  return handled_signal_.wait_for(guard, timeout, [&] { return handled_total_ >= target; });
}

std::string HistoryRecorder::LastFailure() const {
  std::lock_guard<std::mutex> guard(lock_);
  return last_failure_;
}

std::uint64_t HistoryRecorder::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

void HistoryRecorder::LogHourly(const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  // The first line always goes out; later ones only when an hour has passed since the last one
  // written.
  if (logged_once_ && now - last_logged_ < std::chrono::hours(1)) return;
  logged_once_ = true;
  last_logged_ = now;
  if (settings_.log) settings_.log(line);
}

bool HistoryRecorder::EnsureOpen() {
  if (db_.is_open()) return true;
  const auto now = std::chrono::steady_clock::now();
  // The pause applies only after a first attempt; the zero time point means none has been made
  // yet.
  if (last_open_try_ != std::chrono::steady_clock::time_point{} &&
      now - last_open_try_ < kReopenPause) {
    return false;
  }
  last_open_try_ = now;
  std::string error;
  if (db_.Open(path_, HistoryDb::Mode::kWrite, &error)) return true;
  Failed(error);
  // A damaged file was moved aside: a new one starts at once.
  if (!db_.is_open() && db_.fault() == HistoryDb::Fault::kDamaged &&
      db_.Open(path_, HistoryDb::Mode::kWrite, &error)) {
    return true;
  }
  return false;
}

void HistoryRecorder::Failed(const std::string& reason) {
  // Read before Close, which may reset the fault.
  const bool damaged = db_.fault() == HistoryDb::Fault::kDamaged;
  db_.Close();
  if (!damaged) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      last_failure_ = reason;
    }
    LogHourly(FormatMessage(msg::kHistoryCannotRecord, path_.c_str(), reason.c_str()));
    return;
  }
  const CalendarTime t = ToCalendar(Now());
  // The suffix is the current calendar time as four-digit year followed by two digits each for
  // month, day, hour, minute and second.
  const std::string aside = path_ + StrPrintf(".corrupt-%04d%02d%02d-%02d%02d%02d", t.year, t.month,
                                              t.day, t.hour, t.minute, t.second);
  // SQLite owns these files; the disk seam never sees them, so they are
  // moved here directly. The journal goes along, as part of the evidence.
  if (std::rename(path_.c_str(), aside.c_str()) != 0) {
    const std::string why = StrPrintf("%s (%s)", reason.c_str(), std::strerror(errno));
    {
      std::lock_guard<std::mutex> guard(lock_);
      last_failure_ = why;
    }
    LogHourly(FormatMessage(msg::kHistoryCannotMoveAside, path_.c_str(), why.c_str()));
    return;
  }
  // The results are not checked: the main file is already aside, and a new database starts without
  // these files either way.
  std::rename((path_ + "-wal").c_str(), (aside + "-wal").c_str());
  std::remove((path_ + "-shm").c_str());
  {
    std::lock_guard<std::mutex> guard(lock_);
    last_failure_ = FormatMessage(msg::kHistoryMovedAside, path_.c_str(), aside.c_str());
  }
  if (settings_.log)
    settings_.log(FormatMessage(msg::kHistoryMovedAside, path_.c_str(), aside.c_str()));
}

void HistoryRecorder::Loop() {
  using Clock = std::chrono::steady_clock;
  // The first retention pass comes a minute after start, then every retention_every.
  Clock::time_point next_retention = Clock::now() + std::chrono::minutes(1);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait_until(guard, next_retention, [&] { return stop_ || !queue_.empty(); });
    // A moment for the other runs ending now to join the batch.
    if (!stop_ && !queue_.empty()) {
      // Only stop cuts this pause short; new tasks just join the queue.
      wake_.wait_for(guard, settings_.batch_wait, [&] { return stop_; });
    }
    std::deque<Task> tasks;
    tasks.swap(queue_);
    // Taken under the lock, so a stop set after this point is seen on the next round.
    const bool stopping = stop_;
    const std::uint64_t dropped = dropped_;
    guard.unlock();

    if (dropped != dropped_logged_) {
      // Only the runs dropped since the last report are counted, e.g. 12 dropped in all with 9
      // already reported gives 3.
      LogHourly(FormatMessage(msg::kHistoryDropped, static_cast<int>(dropped - dropped_logged_)));
      dropped_logged_ = dropped;
    }
    std::vector<HistoryEntry> batch;
    auto write_batch = [&] {
      if (batch.empty()) return;
      std::string error;
      if (EnsureOpen()) {
        bool written = db_.Record(batch, &error);
        if (!written) {
          const bool damaged = db_.fault() == HistoryDb::Fault::kDamaged;
          Failed(error);
          // The damaged file went aside: the batch goes into the new one.
          if (damaged) {
            // The same batch is written again into the new file; a second failure is reported and
            // the batch is lost.
            written = db_.Open(path_, HistoryDb::Mode::kWrite, &error) && db_.Record(batch, &error);
            if (!written) Failed(error);
          }
        }
        if (written) {
          std::lock_guard<std::mutex> clear(lock_);
          last_failure_.clear();
        }
      }
      batch.clear();
    };
    // Retention runs when its time has come or when any task in this round asked for it, and at
    // most once per round.
    bool retention = Clock::now() >= next_retention;
    for (Task& task : tasks) {
      if (task.kind == Task::Kind::kRecord) {
        batch.push_back(std::move(task.entry));
        continue;
      }
      write_batch();
      if (task.kind == Task::Kind::kRetention) {
        retention = true;
        continue;
      }
      std::string error;
      if (EnsureOpen() && !db_.Forget(task.entry.id, &error)) Failed(error);
    }
    write_batch();
    if (retention) {
      std::string error;
      if (EnsureOpen() && !db_.Enforce(settings_.retention, Now(), nullptr, &error)) {
        Failed(error);
      }
      next_retention = Clock::now() + settings_.retention_every;
    }

    guard.lock();
    handled_total_ += tasks.size();
    handled_signal_.notify_all();
    // A queue that filled during the work keeps the thread going until it is empty.
    if (stopping && queue_.empty()) return;
  }
}

}  // namespace vlm
