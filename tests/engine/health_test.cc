/*
 * Exercises the health monitor, which turns run outcomes into per-notification health states and
 * health alerts. A fake plugin set drives a real Engine whose run observer is the monitor, and the
 * fixture collects every alert the monitor hands to its deliver callback. Tests cover the
 * three-failure streak, state kept on disk across monitor instances, overdue marking, runs missed
 * while the program was not running, routing of health alerts to a sender or a pop-up, and the
 * watchdog that replaces a worker held by a blocked GetData. Drain is called before alerts are
 * checked.
 */
#include "engine/health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "engine/engine.h"
#include "engine/health_delivery.h"
#include "engine/health_messages.h"
#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

// Sources by key: "source" gathers or fails as `fail_gather` says, "stuck"
// blocks until released; senders record what they were handed and fail when
// their key is in `failing_senders`.
class HealthPlugins : public PipelinePlugins {
 public:
  // Atomic because engine workers read it in GetData while the test thread flips it between runs.
  std::atomic<bool> fail_gather{false};
  // Keys whose Send reports failure. The message is still recorded first, so failed sends show up
  // in Sent().
  std::set<std::string> failing_senders;

  // For "stuck", the call counts itself, wakes WaitForStuckCall and blocks until Release. It then
  // returns "late data", so a test can prove the late result was never sent.
  PluginCallResult GetData(const std::string& key, const std::string&) override {
    if (key == "stuck") {
      std::unique_lock<std::mutex> lock(lock_);
      ++stuck_calls_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return {true, true, {}, "late data"};
    }
    // The two-line reason lets a test check that only the first line is kept as the failure
    // reason.
    if (fail_gather.load()) return {true, false, "connection refused\nsecond line", {}};
    return {true, true, {}, "page"};
  }
  // Every condition passes, so a gathered page always goes on to formatting and sending.
  PluginCallResult Test(const std::string&, const std::string&, std::string_view) override {
    return {true, true, {}, {}};
  }
  // Passes the data through unchanged, so a sent message equals the gathered text, for example
  // "page".
  PluginCallResult Format(const std::string&, const std::string&, std::string_view data) override {
    return {true, true, {}, std::string(data)};
  }
  PluginCallResult Send(const std::string& key, const std::string&,
                        std::string_view message) override {
    std::lock_guard<std::mutex> guard(lock_);
    sent_.emplace_back(key, std::string(message));
    if (failing_senders.count(key) != 0) return {true, false, "sender down", {}};
    return {true, true, {}, {}};
  }

  // Returns a copy taken under the lock, so callers can iterate while workers keep appending.
  std::vector<std::pair<std::string, std::string>> Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }
  // False if no stuck call began within `limit`.
  bool WaitForStuckCall(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [this] { return stuck_calls_ > 0; });
  }
  // The flag is set under the lock, and waiters are notified after it is dropped.
  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int stuck_calls_ = 0;
  bool released_ = false;
  std::vector<std::pair<std::string, std::string>> sent_;
};

// Records each pop-up's caption and message in order. Deletion notices are ignored.
class RecordingSink : public UiMessageSink {
 public:
  void PostAlertDeleted(const std::string&) override {}
  void PostPopAlert(const std::string& caption, const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock);
    pops.emplace_back(caption, message);
  }
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> pops;
};

// The plugin keys match HealthPlugins, and "notice" is the record's own failure notice that alerts
// carry. The schedule, 2024 to 2030, encloses the fixed clock's 2024-07-03 10:00.
AlertRecord Record(const std::string& id, const std::string& source = "source") {
  AlertRecord r;
  r.id = id;
  r.name = "Prices " + id;
  r.information_source = {source, ""};
  r.format = {"format", ""};
  r.send = {"send", ""};
  r.fail_notice_config = {"notice", ""};
  r.schedule.start = At(2024, 1, 1, 10, 0, 0);
  r.schedule.end = At(2030, 1, 1, 23, 0, 0);
  return r;
}

class HealthTest : public ::testing::Test {
 protected:
  // Each call builds a fresh monitor over the same data folder, so consecutive monitors behave
  // like restarts of the program. Every delivered alert is appended to alerts_ under the lock.
  std::unique_ptr<HealthMonitor> Monitor() {
    HealthSettings settings;
    settings.disk = &RealDisk();
    settings.data_folder = data_.path();
    settings.deliver = [this](const HealthAlert& alert) {
      std::lock_guard<std::mutex> guard(lock_);
      alerts_.push_back(alert);
    };
    return std::make_unique<HealthMonitor>(std::move(settings));
  }
  std::vector<HealthAlert> Alerts() {
    std::lock_guard<std::mutex> guard(lock_);
    return alerts_;
  }
  // A 5 ms idle wait keeps the engine loop polling quickly, so tests do not stall between
  // scheduled runs.
  EngineSettings Settings() {
    EngineSettings s;
    s.data_folder = data_.path();
    s.log_folder = logs_.path();
    s.temp_folder = data_.path();
    s.idle_wait = std::chrono::milliseconds(5);
    return s;
  }

  test::TempDir data_;
  test::TempDir logs_;
  // Fixed current time. The timestamps in the cases below are relative to it.
  test::FixedClock clock_{At(2024, 7, 3, 10, 0, 0)};
  HealthPlugins plugins_;
  std::mutex lock_;
  std::vector<HealthAlert> alerts_;
};

// Runs 1 and 2 fail but stay healthy with no alert. Run 3 turns the state to failing and delivers
// one alert, and run 4 adds none. Afterwards, two successes give exactly one recovered alert.
TEST_F(HealthTest, ThreeFailuresGiveOneAlertAFourthNoneASuccessOneRecovered) {
  auto monitor = Monitor();
  // A non-owning shared_ptr with a no-op deleter, because the engine takes observers by shared_ptr
  // while the unique_ptr keeps ownership.
  std::shared_ptr<HealthMonitor> observer(monitor.get(), [](HealthMonitor*) {});
  Engine engine(plugins_, RealDisk(), Settings());
  engine.AddRunObserver(observer);
  const AlertRecord record = Record("a");

  plugins_.fail_gather = true;
  const HealthState expected[] = {HealthState::kHealthy, HealthState::kHealthy,
                                  HealthState::kFailing, HealthState::kFailing};
  for (int run = 0; run < 4; ++run) {
    engine.RunNow({record});
    monitor->Drain();
    EXPECT_EQ(monitor->HealthOf("a").state, expected[run]) << "run " << run + 1;
    EXPECT_EQ(Alerts().size(), run < 2 ? 0u : 1u) << "run " << run + 1;
  }
  const NotificationHealth failing = monitor->HealthOf("a");
  EXPECT_EQ(failing.failures, 4);
  EXPECT_EQ(failing.reason, "connection refused");  // the first line only
  EXPECT_EQ(Alerts()[0].kind, HealthAlert::kFailing);
  EXPECT_NE(Alerts()[0].text.find("Prices a"), std::string::npos);
  EXPECT_NE(Alerts()[0].text.find("connection refused"), std::string::npos);
  EXPECT_EQ(Alerts()[0].notice.key, "notice");
  // "b" has no history and is counted as healthy, so the counts are 1 failing and 1 healthy.
  EXPECT_EQ(monitor->Counts({"a", "b"}).failing, 1);
  EXPECT_EQ(monitor->Counts({"a", "b"}).healthy, 1);
  EXPECT_TRUE(monitor->Unhealthy().degraded());

  plugins_.fail_gather = false;
  // Two successful runs, yet the size check below expects just one recovered alert.
  engine.RunNow({record});
  engine.RunNow({record});
  monitor->Drain();
  ASSERT_EQ(Alerts().size(), 2u);
  EXPECT_EQ(Alerts()[1].kind, HealthAlert::kRecovered);
  EXPECT_EQ(monitor->HealthOf("a").state, HealthState::kHealthy);
  EXPECT_FALSE(monitor->Unhealthy().degraded());
}

// Each failure goes to a separate monitor, so the streak must come from the data folder.
TEST_F(HealthTest, StreakAndAlertSurviveARestart) {
  RunReport failed;
  failed.id = "a";
  failed.name = "Prices a";
  failed.outcome = RunOutcome::kFailed;
  failed.reason = "timeout";
  RunReport sent = failed;
  sent.outcome = RunOutcome::kSent;
  sent.reason.clear();

  // Each temporary monitor is destroyed at the end of its statement, before the next one reads the
  // folder.
  Monitor()->RunEnded(failed);
  Monitor()->RunEnded(failed);  // a new monitor each time: a restart between runs
  {
    auto monitor = Monitor();
    monitor->RunEnded(failed);
    monitor->Drain();
    ASSERT_EQ(Alerts().size(), 1u);
    // Two failures before restarts plus one now count as 3, which reaches the threshold and gives
    // the one alert.
    EXPECT_EQ(Alerts()[0].failures, 3);
  }
  {
    auto monitor = Monitor();
    EXPECT_EQ(monitor->HealthOf("a").state, HealthState::kFailing);
    // The alerted flag was persisted too, so this fourth failure adds no second failing alert.
    monitor->RunEnded(failed);  // already alerted before the restart
    monitor->RunEnded(sent);
    monitor->Drain();
  }
  ASSERT_EQ(Alerts().size(), 2u);
  EXPECT_EQ(Alerts()[1].kind, HealthAlert::kRecovered);
  EXPECT_EQ(Monitor()->HealthOf("a").state, HealthState::kHealthy);

  // A notification deleted while failing is forgotten, on disk too.
  Monitor()->RunEnded(failed);
  // Retain keeps only the ids the predicate accepts. A fresh monitor then reads 0 failures for
  // "a", showing the entry was removed from disk.
  Monitor()->Retain([](const std::string& id) { return id != "a"; });
  EXPECT_EQ(Monitor()->HealthOf("a").failures, 0);
}

TEST_F(HealthTest, OverdueAlertsOnceAndTheNextRunRecovers) {
  auto monitor = Monitor();
  // Marking twice with the same due time still gives one overdue alert, followed by one recovered
  // alert after the successful run.
  monitor->MarkOverdue("a", "Prices a", At(2024, 7, 3, 9, 0, 0));
  monitor->MarkOverdue("a", "Prices a", At(2024, 7, 3, 9, 0, 0));
  EXPECT_EQ(monitor->HealthOf("a").state, HealthState::kOverdue);
  RunReport sent;
  sent.id = "a";
  sent.name = "Prices a";
  sent.outcome = RunOutcome::kSent;
  monitor->RunEnded(sent);
  monitor->Drain();
  ASSERT_EQ(Alerts().size(), 2u);
  EXPECT_EQ(Alerts()[0].kind, HealthAlert::kOverdue);
  EXPECT_EQ(Alerts()[1].kind, HealthAlert::kRecovered);
  EXPECT_EQ(monitor->HealthOf("a").state, HealthState::kHealthy);
}

// Decides, at start-up, which records missed a run. A daily record last run two days ago is
// missed. One last run yesterday at 10:00 is due at exactly now, 10:00, and is not counted. A
// record that never ran (query_time 0) or is disabled (state 1) is skipped. A polled record with
// frequency 10 is missed after an hour but not after five minutes.
TEST_F(HealthTest, MissedWhileNotRunningIsFoundAtStart) {
  const TimeStamp now = At(2024, 7, 3, 10, 0, 0);
  struct Case {
    const char* what;
    TimeStamp last_run;
    bool polled;
    bool disabled;
    bool missed;
  };
  const Case cases[] = {
      {"daily, last run two days ago", At(2024, 7, 1, 10, 0, 0), false, false, true},
      {"daily, last run yesterday: due today at 10:00", At(2024, 7, 2, 10, 0, 0), false, false,
       false},
      {"never ran", 0, false, false, false},
      {"disabled", At(2024, 6, 1, 10, 0, 0), false, true, false},
      {"polled, last run an hour ago", At(2024, 7, 3, 9, 0, 0), true, false, true},
      {"polled, last run five minutes ago", At(2024, 7, 3, 9, 55, 0), true, false, false},
  };
  for (const Case& c : cases) {
    AlertRecord r = Record(c.what);
    r.status.query_time = c.last_run;
    r.status.state = c.disabled ? 1 : 0;
    if (c.polled) {
      // A condition plus a query frequency makes the record polled rather than daily.
      r.tests.push_back(Condition{});
      r.query_frequency = 10;
      r.schedule.start = At(2024, 1, 1, 0, 0, 0);
    }
    const std::vector<MissedRun> missed = MissedRuns({r}, now);
    EXPECT_EQ(missed.size(), c.missed ? 1u : 0u) << c.what;
  }
}

// Cases: with no health sender, the alert pops up and nothing is logged. A working "mail" sender
// gets it with no pop-up. A failing "mail" sender falls back to a pop-up and logs one line. In
// every case the record's own "notice" is sent last.
TEST_F(HealthTest, DeliveryGoesToTheHealthSenderOrThePopUpAndToTheOwnNotice) {
  RecordingSink sink;
  std::vector<std::string> log;
  HealthDelivery delivery;
  delivery.plugins = &plugins_;
  // Hands out a non-owning pointer to the local sink with a no-op deleter.
  delivery.sink = [&sink] { return std::shared_ptr<UiMessageSink>(&sink, [](UiMessageSink*) {}); };
  delivery.log = [&log](const std::string& line) { log.push_back(line); };
  HealthAlert alert;
  alert.caption = "Velmorant: Prices a is failing";
  alert.text = "failed 3 runs";
  alert.notice = {"notice", ""};

  struct Case {
    const char* sender;
    bool sender_fails;
    size_t pops;
    size_t log_lines;
  };
  const Case cases[] = {{"", false, 1, 0}, {"mail", false, 0, 0}, {"mail", true, 1, 1}};
  for (const Case& c : cases) {
    sink.pops.clear();
    log.clear();
    plugins_.failing_senders.clear();
    if (c.sender_fails) plugins_.failing_senders.insert("mail");
    // Sends accumulate across cases, so only entries added after `before` are compared.
    const size_t before = plugins_.Sent().size();
    delivery.sender = {c.sender, ""};
    DeliverHealthAlert(delivery, alert);
    const auto sent = plugins_.Sent();
    std::vector<std::string> keys;
    for (size_t i = before; i < sent.size(); ++i) keys.push_back(sent[i].first);
    std::vector<std::string> expected;
    // An empty sender key is expected to produce no send at all.
    if (*c.sender != '\0') expected.push_back(c.sender);
    expected.push_back("notice");
    EXPECT_EQ(keys, expected) << c.sender;
    EXPECT_EQ(sink.pops.size(), c.pops) << c.sender;
    EXPECT_EQ(log.size(), c.log_lines) << c.sender;
  }
}

// The watchdog: a source that blocks in GetData holds one worker; a
// replacement keeps the others on time, and the stuck run's late result is
// discarded.
using WatchdogTest = HealthTest;
// One worker, a 200 ms run deadline and a 20 ms watchdog tick. The stuck run blocks its worker,
// and the other notification must still be sent.
TEST_F(WatchdogTest, ReplacesAWorkerHeldByAStuckRunAndDiscardsItsResult) {
  auto monitor = Monitor();
  std::shared_ptr<HealthMonitor> observer(monitor.get(), [](HealthMonitor*) {});
  EngineSettings settings = Settings();
  settings.run_deadline = std::chrono::milliseconds(200);
  settings.watchdog_tick = std::chrono::milliseconds(20);
  std::string activity;
  {
    Engine engine(plugins_, RealDisk(), settings);
    engine.AddRunObserver(observer);
    AlertRecord stuck = Record("stuck", "stuck");
    // Last run yesterday at 10:00 makes the record due at the fixed 10:00 clock.
    stuck.status.query_time = At(2024, 7, 2, 10, 0, 0);
    engine.Schedule({stuck});
    engine.Start(1);
    // Wait until the only worker is inside the blocked GetData before scheduling the second
    // record.
    ASSERT_TRUE(plugins_.WaitForStuckCall(std::chrono::seconds(5)));
    AlertRecord other = Record("other");
    other.status.query_time = At(2024, 7, 2, 10, 0, 0);
    engine.Schedule({other});
    // The one worker is held; the replacement runs the other notification.
    bool other_ran = false;
    // Poll up to 500 × 10 ms, about 5 s, for the replacement worker to send "page".
    for (int i = 0; i < 500 && !other_ran; ++i) {
      for (const auto& [key, message] : plugins_.Sent()) other_ran |= message == "page";
      if (!other_ran) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(other_ran);
    // Checked while GetData is still blocked: the overdue stuck run already counts as failing.
    EXPECT_EQ(monitor->HealthOf("stuck").state, HealthState::kFailing);
    EXPECT_EQ(monitor->HealthOf("other").state, HealthState::kHealthy);

    // Release comes before Stop and Join, because otherwise the blocked worker could never return.
    plugins_.Release();
    engine.Stop();
    engine.Join();
    engine.activity_log().Log({}, true);
    for (const auto& [key, message] : plugins_.Sent()) {
      EXPECT_NE(message, "late data") << "the stuck run's result was sent";
    }
    // The activity log is read while the engine is still alive, after Log is called with true.
    activity = test::ReadWhole(ActivityLogPath(logs_.path(), Now()));
  }
  // The log must hold both the stuck message and the matching stuck-ended message.
  EXPECT_NE(activity.find(FormatMessage(msg::kRunStuck, "Prices stuck", "stuck", 0)),
            std::string::npos)
      << activity;
  EXPECT_NE(activity.find(FormatMessage(msg::kRunStuckEnded, "Prices stuck", "stuck")),
            std::string::npos)
      << activity;
  monitor->Drain();
  // The stuck run produced exactly one failing alert, and its late success did not add a recovered
  // one.
  ASSERT_EQ(Alerts().size(), 1u);
  EXPECT_EQ(Alerts()[0].kind, HealthAlert::kFailing);
}

}  // namespace
}  // namespace vlm
