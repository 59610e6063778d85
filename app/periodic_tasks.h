// The main window's one-second timer: it notices when the system clock was
// changed, cleans the logs every 12 hours and checks for updates every 7
// days. The two long tasks run on threads of their own; a task still
// running when its next period starts is asked to stop and joined first.
// Time comes from the platform clock (Now()) and the ticks' pace from the
// wait clock (platform/wait_clock.h), which tests move on themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/timestamp.h"

namespace vlm {

inline constexpr int kClockChanged = 3410;  // the activity line of a clock change

inline constexpr TimeStamp kClockJumpLimit = 30 * kTicksPerSecond;
inline constexpr TimeStamp kLogCleanPeriod = 12 * 60 * kTicksPerMinute;
inline constexpr TimeStamp kUpdateCheckPeriod = 7 * kTicksPerDay;
// While both update settings are off they are read again this often.
inline constexpr TimeStamp kUpdateSettingsRecheck = kTicksPerMinute;

struct UpdateWish {
  bool notify_update = false;  // options\notifyUpdate
  bool notify_plugin = false;  // options\notifyPlugin
};

// What the tasks do; every hook may be left unset.
struct PeriodicHooks {
  std::function<void(const std::string& line)> log_activity;
  // Recomputes the schedule of every active notification.
  std::function<void()> reschedule_all;
  // Runs on the cleaning thread; must return soon once `stop` is requested.
  std::function<void(std::stop_token stop)> clean_logs;
  // Read when a check is due, not on every tick.
  std::function<UpdateWish()> update_wish;
  // Runs on the update thread; must return soon once `stop` is requested.
  std::function<void(std::stop_token stop, const UpdateWish& wish)> check_updates;
};

class PeriodicTasks {
 public:
  explicit PeriodicTasks(PeriodicHooks hooks);
  // Stop().
  ~PeriodicTasks();
  PeriodicTasks(const PeriodicTasks&) = delete;
  PeriodicTasks& operator=(const PeriodicTasks&) = delete;

  // One tick of the timer.
  void Tick();
  // Ticks once a second on a thread of its own until Stop.
  void Start();
  // Ends the timer, then stops and joins both tasks. Idempotent.
  void Stop();

  // Whether a task's thread is still at work (for tests and the stop).
  bool cleaning() const { return cleaning_.Running(); }
  bool checking() const { return checking_.Running(); }

 private:
  // One long task: its thread, whether it has ended, when it was started.
  class Task {
   public:
    ~Task() { Join(); }
    bool Running() const { return thread_.joinable() && !done_.load(); }
    // Joins a thread that has ended by itself.
    void Release();
    // Asks a running thread to stop and joins it.
    void Join();
    void Run(std::function<void(std::stop_token)> body);
    bool started_once = false;
    TimeStamp started = 0;

   private:
    std::jthread thread_;
    std::atomic<bool> done_{false};
  };

  void TimerLoop(std::stop_token stop);

  const PeriodicHooks hooks_;
  std::mutex tick_lock_;  // one tick at a time; Stop waits for it
  bool ticked_ = false;
  TimeStamp previous_ = 0;
  TimeStamp wish_read_ = 0;
  bool wish_read_once_ = false;
  Task cleaning_;
  Task checking_;

  std::mutex timer_lock_;
  std::condition_variable timer_wake_;
  std::jthread timer_;
};

}  // namespace vlm
