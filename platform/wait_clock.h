// Where threads wait for time to pass: the engine's idle workers, the status
// writer's gathering moment, the main window's one-second timer. Waiting
// goes through the current wait clock: the steady clock in the program, a
// clock that tests move on themselves (tests/manual_wait_clock.h), so that
// a test of a timer or a batch window never sleeps through it.
//
// Like the time-of-day clock (SetClockSource), the wait clock is one for the
// process; set it before the threads that wait start, and restore it after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vlm {

class WaitClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  virtual ~WaitClock() = default;
  // Waits on `signal`, with `lock` held on entry and on return, until
  // `done()` holds or `timeout` has passed on this clock. Whoever makes
  // `done()` true notifies `signal` under the same mutex. Returns done().
  virtual bool WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                       Duration timeout, const std::function<bool()>& done) = 0;
  // The same without a time limit: a thread waiting for work, which tests
  // may want to see come round to waiting.
  virtual void Wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                    const std::function<bool()>& done) = 0;
};

// The clock waits use now: the steady clock unless a test set another.
WaitClock& CurrentWaitClock();
// Installs `clock` (null: the steady clock again); returns the one before.
WaitClock* SetWaitClock(WaitClock* clock);

// CurrentWaitClock().WaitFor(...), the form callers use.
inline bool WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                    WaitClock::Duration timeout, const std::function<bool()>& done) {
  return CurrentWaitClock().WaitFor(signal, lock, timeout, done);
}
inline void Wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& done) {
  CurrentWaitClock().Wait(signal, lock, done);
}

}  // namespace vlm
