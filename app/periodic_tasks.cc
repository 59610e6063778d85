/*
 * Runs the two long tasks on jthreads, each wrapped in a Task whose atomic done flag lets Tick
 * join a finished thread without blocking. Tick, under tick_lock_, first shifts the periods when
 * the clock jumped, then starts log cleaning and the update check once their period has passed
 * since their last start. Start runs Tick about once a second on a timer thread. Stop ends that
 * thread, then joins both tasks while holding tick_lock_.
 */
#include "app/periodic_tasks.h"

#include <chrono>

#include "platform/messages.h"
#include "platform/wait_clock.h"

namespace vlm {

void PeriodicTasks::Task::Release() {
  // Joins only a thread that has set done_, so the join returns at once; a thread still at work is
  // left running.
  if (thread_.joinable() && done_.load()) thread_.join();
}

void PeriodicTasks::Task::Join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void PeriodicTasks::Task::Run(std::function<void(std::stop_token)> body) {
  // thread_ holds one thread, so a previous body still running is asked to stop and waited for
  // first; done_ is cleared before the new thread exists, so Running is true at once.
  Join();
  done_.store(false);
  thread_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
    body(stop);
    done_.store(true);
  });
}

PeriodicTasks::PeriodicTasks(PeriodicHooks hooks) : hooks_(std::move(hooks)) {}

PeriodicTasks::~PeriodicTasks() { Stop(); }

void PeriodicTasks::Tick() {
  std::lock_guard<std::mutex> guard(tick_lock_);
  const TimeStamp now = Now();

  // Clock change, from the second tick on.
  if (ticked_) {
    // Between ticks this is about one second; setting the clock back an hour gives about -3600 s,
    // beyond the 30 s limit.
    const TimeStamp moved = now - previous_;
    if (moved > kClockJumpLimit || moved < -kClockJumpLimit) {
      if (hooks_.log_activity) hooks_.log_activity(Message(kClockChanged));
      if (hooks_.reschedule_all) hooks_.reschedule_all();
      // The periods count running time: a jump moves their start with it.
      cleaning_.started += moved;
      // Adding the jump keeps now - started unchanged: cleaning started at 10:00, clock moved +1 h
      // at 10:05, started becomes 11:00, so 5 minutes have passed, not 65.
      checking_.started += moved;
      wish_read_ += moved;
    }
  }
  ticked_ = true;
  previous_ = now;

  // Log cleaning.
  cleaning_.Release();
  if (hooks_.clean_logs &&
      (!cleaning_.started_once || now - cleaning_.started >= kLogCleanPeriod)) {
    cleaning_.Run(hooks_.clean_logs);
    cleaning_.started_once = true;
    cleaning_.started = now;
  }

  // Update check, only while one of its settings is on.
  checking_.Release();
  // While both settings are off, nothing starts and checking_.started stays as it was, so the
  // check stays due and the wish is read again only after kUpdateSettingsRecheck.
  const bool due = !checking_.started_once || now - checking_.started >= kUpdateCheckPeriod;
  if (due && hooks_.check_updates && hooks_.update_wish &&
      (!wish_read_once_ || now - wish_read_ >= kUpdateSettingsRecheck)) {
    wish_read_once_ = true;
    wish_read_ = now;
    const UpdateWish wish = hooks_.update_wish();
    if (wish.notify_update || wish.notify_plugin) {
      // The wish read now is copied into the body, so later setting changes do not reach a check
      // already running.
      checking_.Run(
          [check = hooks_.check_updates, wish](std::stop_token stop) { check(stop, wish); });
      checking_.started_once = true;
      checking_.started = now;
    }
  }
}

void PeriodicTasks::Start() {
  if (timer_.joinable()) return;
  timer_ = std::jthread([this](std::stop_token stop) { TimerLoop(stop); });
}

void PeriodicTasks::TimerLoop(std::stop_token stop) {
  // A stop wakes the wait at once rather than at the next second.
  const std::stop_callback wake(stop, [this] {
    std::lock_guard<std::mutex> guard(timer_lock_);
    timer_wake_.notify_all();
  });
  while (!stop.stop_requested()) {
    Tick();
    std::unique_lock<std::mutex> lock(timer_lock_);
    WaitFor(timer_wake_, lock, std::chrono::seconds(1), [&stop] { return stop.stop_requested(); });
  }
}

void PeriodicTasks::Stop() {
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
  // Taking tick_lock_ lets a Tick in progress finish before the tasks are joined.
  std::lock_guard<std::mutex> guard(tick_lock_);
  cleaning_.Join();
  checking_.Join();
}

}  // namespace vlm
