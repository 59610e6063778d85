// A wait clock that stands still until the test moves it on: waits end when
// what they wait for happens or when Advance passes their deadline, never
// by real time. AwaitWaiting lets the test know that a thread has come
// round to waiting again (a timer ticked, a batch was written) without
// sleeping for it. Installed for its lifetime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "platform/wait_clock.h"

namespace vlm::test {

class ManualWaitClock : public WaitClock {
 public:
  ManualWaitClock();
  ~ManualWaitClock() override;
  ManualWaitClock(const ManualWaitClock&) = delete;
  ManualWaitClock& operator=(const ManualWaitClock&) = delete;

  bool WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
               Duration timeout, const std::function<bool()>& done) override;
  void Wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
            const std::function<bool()>& done) override;

  // Moves the clock on and wakes every wait whose deadline has passed.
  void Advance(Duration by);
  // How many waits have begun so far.
  size_t WaitsBegun();
  // Blocks until at least `count` waits have begun (real time bounded by
  // `limit`, so a broken test fails instead of hanging). False on the limit.
  bool AwaitWaitsBegun(size_t count, std::chrono::seconds limit = std::chrono::seconds(10));

 private:
  bool WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                 const Duration* deadline, const std::function<bool()>& done);
  struct Waiter {
    std::condition_variable* signal;
    std::mutex* mutex;
  };
  std::mutex lock_;
  std::condition_variable begun_signal_;
  Duration now_{};
  size_t begun_ = 0;
  std::list<Waiter> waiters_;
  WaitClock* previous_;
};

}  // namespace vlm::test
