#include "app/periodic_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "manual_wait_clock.h"
#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

// The timer driven by hand over an injected clock; hooks count their calls.
class PeriodicTasksTest : public ::testing::Test {
 protected:
  PeriodicTasksTest() {
    hooks.log_activity = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(line);
    };
    hooks.reschedule_all = [this] { ++reschedules; };
  }

  // Moves the clock on in steps the clock-change check takes as normal
  // running time, ticking at each.
  void RunFor(TimeStamp duration, TimeStamp step = 30 * kTicksPerSecond) {
    for (TimeStamp done = 0; done < duration; done += step) {
      now += step;
      clock.Set(now);
      tasks->Tick();
    }
  }
  void Start() { tasks = std::make_unique<PeriodicTasks>(hooks); }

  TimeStamp now = test::At(2024, 3, 10, 12, 0, 0);
  test::FixedClock clock{now};
  PeriodicHooks hooks;
  std::unique_ptr<PeriodicTasks> tasks;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<int> reschedules{0};
};

TEST_F(PeriodicTasksTest, ClockSetBackAnHourLogsOnceAndReschedules) {
  Start();
  tasks->Tick();
  RunFor(kTicksPerSecond, kTicksPerSecond);
  clock.Set(now - 60 * kTicksPerMinute);
  tasks->Tick();
  now -= 60 * kTicksPerMinute;
  RunFor(10 * kTicksPerSecond, kTicksPerSecond);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "System time was changed, updating the active alerter schedule.");
  EXPECT_EQ(reschedules.load(), 1);
}

TEST_F(PeriodicTasksTest, OnlyJumpsBeyondThirtySecondsCount) {
  const struct {
    TimeStamp moved;
    bool counted;
  } cases[] = {
      {30 * kTicksPerSecond, false}, {-30 * kTicksPerSecond, false}, {31 * kTicksPerSecond, true},
      {-31 * kTicksPerSecond, true}, {2 * kTicksPerDay, true},
  };
  for (const auto& c : cases) {
    Start();
    reschedules = 0;
    tasks->Tick();
    now += c.moved;
    clock.Set(now);
    tasks->Tick();
    EXPECT_EQ(reschedules.load(), c.counted ? 1 : 0) << c.moved / kTicksPerSecond << " s";
  }
  // The first tick has nothing to compare with.
  Start();
  reschedules = 0;
  tasks->Tick();
  EXPECT_EQ(reschedules.load(), 0);
}

TEST_F(PeriodicTasksTest, UpdateCheckOnlyWhileASettingIsOn) {
  std::atomic<int> checks{0};
  std::atomic<int> wish_reads{0};
  UpdateWish wish;  // both off
  hooks.update_wish = [&] {
    ++wish_reads;
    return wish;
  };
  hooks.check_updates = [&](std::stop_token, const UpdateWish&) { ++checks; };
  Start();
  tasks->Tick();
  // While off, the settings are looked at now and then, not on every tick.
  RunFor(5 * kTicksPerMinute, kTicksPerSecond);
  EXPECT_LE(wish_reads.load(), 6);
  RunFor(8 * kTicksPerDay);
  tasks->Stop();
  EXPECT_EQ(checks.load(), 0);

  // Turned on: checked at once, then again only after 7 days.
  wish.notify_plugin = true;
  Start();
  tasks->Tick();
  RunFor(kTicksPerDay);
  tasks->Stop();
  EXPECT_EQ(checks.load(), 1);
  Start();
  tasks->Tick();
  RunFor(7 * kTicksPerDay);
  tasks->Stop();
  EXPECT_EQ(checks.load(), 3);
}

TEST_F(PeriodicTasksTest, StillRunningCleaningIsStoppedBeforeTheNextStarts) {
  std::mutex m;
  std::condition_variable_any changed;
  int runs = 0;
  bool first_saw_stop = false;
  bool second_started_after_stop = false;
  hooks.clean_logs = [&](std::stop_token stop) {
    std::unique_lock<std::mutex> lock(m);
    const int run = ++runs;
    changed.notify_all();
    if (run == 1) {
      // A cleaning that would go on for ever, but for the stop.
      changed.wait(lock, stop, [] { return false; });
      first_saw_stop = stop.stop_requested();
    } else {
      second_started_after_stop = first_saw_stop;
    }
  };
  Start();
  tasks->Tick();
  EXPECT_TRUE(tasks->cleaning());
  {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return runs == 1; });
  }
  RunFor(12 * 60 * kTicksPerMinute - 30 * kTicksPerSecond);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(runs, 1);  // not yet 12 hours
  }
  RunFor(30 * kTicksPerSecond);
  tasks->Stop();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(first_saw_stop);
  EXPECT_TRUE(second_started_after_stop);
}

TEST_F(PeriodicTasksTest, ClockJumpDoesNotRestartThePeriods) {
  std::atomic<int> cleanings{0};
  hooks.clean_logs = [&](std::stop_token) { ++cleanings; };
  Start();
  tasks->Tick();
  // Setting the clock a day ahead is not a day of running time.
  now += kTicksPerDay;
  clock.Set(now);
  tasks->Tick();
  tasks->Stop();
  EXPECT_EQ(cleanings.load(), 1);
  EXPECT_EQ(reschedules.load(), 1);
}

// The timer's own thread ticks at the pace of the wait clock: the test
// moves that clock on instead of sleeping through the seconds.
TEST_F(PeriodicTasksTest, TheTimerTicksEachSecondOfTheWaitClock) {
  test::ManualWaitClock seconds;
  Start();
  tasks->Start();
  ASSERT_TRUE(seconds.AwaitWaitsBegun(1));  // the first tick is done
  clock.Set(now - 60 * kTicksPerMinute);
  EXPECT_EQ(reschedules.load(), 0);
  seconds.Advance(std::chrono::milliseconds(999));
  seconds.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(seconds.AwaitWaitsBegun(2));  // the second tick saw the clock set back
  EXPECT_EQ(reschedules.load(), 1);
  tasks->Stop();
  EXPECT_EQ(seconds.WaitsBegun(), 2u);
}

TEST_F(PeriodicTasksTest, StopEndsTheTimerAndTasks) {
  test::ManualWaitClock seconds;
  std::atomic<int> cleanings{0};
  std::mutex m;
  std::condition_variable_any stopped;
  hooks.clean_logs = [&](std::stop_token stop) {
    ++cleanings;
    std::unique_lock<std::mutex> lock(m);
    stopped.wait(lock, stop, [] { return false; });  // runs until asked to stop
  };
  Start();
  tasks->Start();
  ASSERT_TRUE(seconds.AwaitWaitsBegun(1));
  EXPECT_TRUE(tasks->cleaning());
  tasks->Stop();
  EXPECT_FALSE(tasks->cleaning());
  EXPECT_EQ(cleanings.load(), 1);
  tasks->Stop();  // again: nothing left to do
}

}  // namespace
}  // namespace vlm
