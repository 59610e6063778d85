/*
 * Implements a test wait clock whose time moves only when Advance is called. Each wait registers
 * its condition variable and mutex in waiters_, counts itself in begun_, and loops until its
 * predicate holds or now_ reaches its deadline. Advance moves now_ and notifies every registered
 * waiter, and each waiter rechecks for itself. The constructor installs the clock through
 * SetWaitClock, and the destructor puts back the clock it replaced.
 */
#include "manual_wait_clock.h"

#include <vector>

namespace vlm::test {

ManualWaitClock::ManualWaitClock() : previous_(SetWaitClock(this)) {}

ManualWaitClock::~ManualWaitClock() { SetWaitClock(previous_); }

bool ManualWaitClock::WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                              Duration timeout, const std::function<bool()>& done) {
  Duration deadline;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The deadline is measured on the manual clock, so real time never makes it pass.
    deadline = now_ + timeout;
  }
  return WaitUntil(signal, lock, &deadline, done);
}

void ManualWaitClock::Wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                           const std::function<bool()>& done) {
  WaitUntil(signal, lock, nullptr, done);
}

bool ManualWaitClock::WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                                const Duration* deadline, const std::function<bool()>& done) {
  std::list<Waiter>::iterator me;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Registered before the first check, so any Advance from here on wakes this waiter.
    me = waiters_.insert(waiters_.end(), Waiter{&signal, lock.mutex()});
    ++begun_;
  }
  begun_signal_.notify_all();
  const auto passed = [&] {
    std::lock_guard<std::mutex> guard(lock_);
    return deadline != nullptr && now_ >= *deadline;
  };
  // Advance takes the waiter's mutex before it notifies, so a move of the
  // clock between this check and the wait is not missed.
  while (!done() && !passed()) signal.wait(lock);
  std::lock_guard<std::mutex> guard(lock_);
  waiters_.erase(me);
  // Returns whether the condition held; false means the deadline ended the wait.
  return done();
}

void ManualWaitClock::Advance(Duration by) {
  std::vector<Waiter> to_wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    now_ += by;
    to_wake.assign(waiters_.begin(), waiters_.end());
  }
  // Outside lock_: a waiter holds its own mutex while it takes lock_.
  for (const Waiter& waiter : to_wake) {
    // Holding the waiter's mutex while notifying means the waiter is either before its check or
    // already asleep, never in between.
    std::lock_guard<std::mutex> guard(*waiter.mutex);
    waiter.signal->notify_all();
  }
}

size_t ManualWaitClock::WaitsBegun() {
  std::lock_guard<std::mutex> guard(lock_);
  return begun_;
}

bool ManualWaitClock::AwaitWaitsBegun(size_t count, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(lock_);
  return begun_signal_.wait_for(lock, limit, [&] { return begun_ >= count; });
}

}  // namespace vlm::test
