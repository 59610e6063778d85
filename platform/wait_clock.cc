/*
 * Supplies the process-wide wait clock: a default that hands waits straight to the condition
 * variable's own timed and untimed waits, and an atomic pointer that SetWaitClock swaps and
 * CurrentWaitClock reads.
 */
#include "platform/wait_clock.h"

#include <atomic>

namespace vlm {
namespace {

class SteadyWaitClock : public WaitClock {
 public:
  bool WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
               Duration timeout, const std::function<bool()>& done) override {
    return signal.wait_for(lock, timeout, done);
  }
  void Wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
            const std::function<bool()>& done) override {
    signal.wait(lock, done);
  }
};

SteadyWaitClock steady_clock;
std::atomic<WaitClock*> current{&steady_clock};

}  // namespace

WaitClock& CurrentWaitClock() { return *current.load(); }

WaitClock* SetWaitClock(WaitClock* clock) {
  // Null is never stored, so CurrentWaitClock can always dereference what it loads.
  return current.exchange(clock != nullptr ? clock : &steady_clock);
}

}  // namespace vlm
