/*
 * Tests for Engine, which runs notification records through gather, test, format and send plug-in
 * steps. Each run writes a run log, a per-notification log file and a status file, then puts the
 * next job on the queue. Worker threads take due jobs from that queue, and observers hear of each
 * run. FakePlugins answers by plug-in key and records every call's input under a lock, since
 * workers call at once. FakeSink stands for the main window and KeywordEvaluator for built-in
 * conditions. EngineTest creates its engine on first use, so a test can change settings_ or waits_
 * beforehand, and clock_ fixes the time the engine sees.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "engine/alert_file.h"
#include "engine/status_file.h"
#include "manual_wait_clock.h"
#include "platform/crc16.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;
using test::ReadWhole;

// The stamp each run-log entry starts with at the fixture's time, 3 July 2024 10:00, in
// month/day/year order.
constexpr char kStamp[] = "[07/03/2024 10:00:00] ";

// found = true means the plug-in was loaded. The default PluginCallResult that Call returns for a
// missing key is what the engine reports as a plug-in it could not load.
PluginCallResult Ok(std::string output = {}) {
  return {.found = true, .ok = true, .error = {}, .output = std::move(output)};
}
PluginCallResult Fail(std::string error) {
  return {.found = true, .ok = false, .error = std::move(error), .output = {}};
}

// Plug-ins by key: "source", "format", "send", "notice" and test keys (which
// pass unless listed as failing). Handlers are set before the engine runs;
// calls are recorded under a lock, as workers make them at once.
class FakePlugins : public PipelinePlugins {
 public:
  using Handler = std::function<PluginCallResult(std::string_view input)>;
  // With these defaults a run gathers "gathered" and sends "formatted gathered".
  Handler gather = [](std::string_view) { return Ok("gathered"); };
  Handler format = [](std::string_view data) { return Ok("formatted " + std::string(data)); };
  Handler send = [](std::string_view) { return Ok(); };
  Handler notice = [](std::string_view) { return Ok(); };
  std::set<std::string> missing;
  std::set<std::string> failing_tests;

  PluginCallResult GetData(const std::string& key, const std::string& configuration) override {
    return Call(key, configuration, gather);
  }
  // The handler is made per call so it can look up this key in failing_tests. It captures by
  // reference, which holds because Call invokes it before returning.
  PluginCallResult Test(const std::string& key, const std::string&,
                        std::string_view data) override {
    const Handler test = [&](std::string_view) {
      return failing_tests.count(key) != 0 ? Fail("no match") : Ok();
    };
    return Call(key, data, test);
  }
  PluginCallResult Format(const std::string& key, const std::string&,
                          std::string_view data) override {
    return Call(key, data, format);
  }
  PluginCallResult Send(const std::string& key, const std::string&,
                        std::string_view message) override {
    // The failure notice also goes through Send, under the record's fail_notice_config key
    // "notice", so it has a handler of its own.
    return Call(key, message, key == "notice" ? notice : send);
  }

  // The inputs of every call made to `key`, in order.
  std::vector<std::string> Inputs(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const auto& [k, input] : calls_) {
      if (k == key) out.push_back(input);
    }
    return out;
  }

 private:
  // The call is recorded before the missing check, so a missing plug-in still counts as one
  // attempt in Inputs.
  PluginCallResult Call(const std::string& key, std::string_view input, const Handler& handler) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.emplace_back(key, std::string(input));
    }
    if (missing.count(key) != 0) return {};
    return handler(input);
  }

  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// Records what the engine posts to the main window. The lock is public so tests could read under
// it, though they read after the runs end.
class FakeSink : public UiMessageSink {
 public:
  void PostAlertDeleted(const std::string& id) override {
    std::lock_guard<std::mutex> guard(lock);
    deleted.push_back(id);
  }
  void PostPopAlert(const std::string& configuration, const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock);
    pops.emplace_back(configuration, message);
  }
  std::mutex lock;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, std::string>> pops;
};

// Passes type 1 tests on data holding the test's value and remembers them in
// the history; fails every other type.
class KeywordEvaluator : public ConditionEvaluator {
 public:
  bool Evaluate(const Condition& test, std::string_view data, std::string* history,
                std::string* messages) override {
    if (test.type != 1 || data.find(test.value) == std::string_view::npos) {
      *messages += "no " + test.value;
      return false;
    }
    *history += "<seen>" + test.value + "</seen>";
    return true;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  // Every step points at a FakePlugins key. The start time of day, 10:00, equals the clock's time,
  // so a new record is due at once, and the 2030 end keeps it active.
  AlertRecord Record(const std::string& id) {
    AlertRecord r;
    r.id = id;
    r.name = "Alerter " + id;
    r.information_source = {"source", "<url>x</url>"};
    r.format = {"format", ""};
    r.send = {"send", ""};
    r.fail_notice_config = {"notice", ""};
    r.schedule.start = At(2024, 1, 1, 10, 0, 0);
    r.schedule.end = At(2030, 1, 1, 23, 0, 0);
    return r;
  }

  // Tests that change settings_ or set waits_ do so before the first call here, which builds the
  // engine.
  Engine& engine() {
    if (!engine_) engine_ = std::make_unique<Engine>(plugins_, RealDisk(), settings_);
    return *engine_;
  }
  // RunNow with one record gives one result; .at(0) throws if none came back.
  RunResult RunOnce(const AlertRecord& record) { return engine().RunNow({record}).at(0); }

  // The status file's path is derived from the notification's alert file path in the data folder.
  std::string StatusPath(const std::string& id) {
    return StatusFilePath(AlertFilePath(data_.path(), id));
  }
  AlertStatus StatusOnDisk(const std::string& id) {
    AlertStatus status;
    EXPECT_TRUE(ReadStatusFile(RealDisk(), StatusPath(id), &status)) << id;
    return status;
  }
  std::vector<std::pair<std::string, TimeStamp>> Queue() {
    std::vector<std::pair<std::string, TimeStamp>> out;
    for (const Job& job : engine().QueuedJobs()) out.emplace_back(job.record.id, job.due);
    return out;
  }

  test::TempDir data_;
  test::TempDir logs_;
  test::FixedClock clock_{At(2024, 7, 3, 10, 0, 0)};
  FakePlugins plugins_;
  // The temporary folder is the data folder here. An idle wait of 5 ms keeps idle workers
  // rechecking quickly, and tests needing idle workers to stay put raise it to an hour.
  EngineSettings settings_ = [this] {
    EngineSettings s;
    s.data_folder = data_.path();
    s.log_folder = logs_.path();
    s.temp_folder = data_.path();
    s.idle_wait = std::chrono::milliseconds(5);
    return s;
  }();
  // Set by the tests that drive the engine's waits; outlives the engine.
  std::unique_ptr<test::ManualWaitClock> waits_;
  std::unique_ptr<Engine> engine_;
};

// The search resumes one character after each match, so overlapping matches are counted.
size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(JobQueue, TakingDropsJobsOverdueByMoreThanFifteenMinutesAndLooksFiveSecondsAhead) {
  const TimeStamp now = At(2024, 7, 3, 10, 0, 0);
  JobQueue queue;
  AlertRecord a, b, c, d;
  a.id = "overdue", b.id = "now", c.id = "in3s", d.id = "in6s";
  // Jobs are added out of order, so the queue's own ordering decides what TakeDue returns.
  queue.Add({now + 6 * kTicksPerSecond, d});
  queue.Add({now + 3 * kTicksPerSecond, c});
  queue.Add({now, b});
  queue.Add({now - 20 * kTicksPerMinute, a});

  Job job;
  std::vector<Job> dropped;
  // 10:00 is taken as due. The job 20 minutes late is more than 15 minutes overdue and goes to
  // dropped instead.
  ASSERT_TRUE(queue.TakeDue(now, &job, &dropped));
  EXPECT_EQ(job.record.id, "now");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].record.id, "overdue");

  // in3s is taken although 3 seconds ahead, being within the five-second look-ahead. in6s is 6
  // seconds ahead and stays.
  ASSERT_TRUE(queue.TakeDue(now, &job, &dropped));
  EXPECT_EQ(job.record.id, "in3s");
  EXPECT_FALSE(queue.TakeDue(now, &job, &dropped));
  ASSERT_EQ(queue.jobs().size(), 1u);
  EXPECT_EQ(queue.jobs()[0].record.id, "in6s");

  // Exactly 15 minutes late is still too late; equal times keep their order.
  JobQueue edge;
  AlertRecord e, f, g;
  e.id = "15min", f.id = "first", g.id = "second";
  // kTakeOverdue is exactly the limit, and the test expects it dropped.
  edge.Add({now - kTakeOverdue, e});
  edge.Add({now, f});
  edge.Add({now, g});
  dropped.clear();
  ASSERT_TRUE(edge.TakeDue(now, &job, &dropped));
  EXPECT_EQ(job.record.id, "first");
  EXPECT_EQ(dropped.size(), 1u);
  EXPECT_EQ(edge.jobs()[0].record.id, "second");
}

TEST_F(EngineTest, SuccessfulRunLogsEveryStepSendsTheFormattedMessageAndReschedules) {
  plugins_.send = [](std::string_view) { return Ok("queued for delivery"); };
  const RunResult result = RunOnce(Record("a"));

  EXPECT_EQ(result.outcome, RunOutcome::kSent);
  EXPECT_EQ(plugins_.Inputs("send"), std::vector<std::string>{"formatted gathered"});
  const std::string s = kStamp;
  const std::string expected =
      s + "Processing the alerter - Alerter a\r\n" + s +
      "-Getting the information-\r\n\r\nInformation was gathered successfully.\r\n\r\n" + s +
      "-Building the alert message-\r\n\r\nAlert information was built successfully.\r\n\r\n" + s +
      "-Sending the alert-\r\n\r\nAlert was sent successfully.\r\n\r\nqueued for delivery\r\n";
  EXPECT_EQ(result.run_log, expected);
  // The per-notification log gets the run log followed by an underscore separator and blank lines.
  EXPECT_EQ(ReadWhole(logs_.File("a073.log")),
            expected + "\r\n_________________________\r\n\r\n\r\n");

  EXPECT_EQ(result.status.sent_number, 1);
  EXPECT_EQ(result.status.sent_time, At(2024, 7, 3, 10, 0, 0));
  EXPECT_EQ(result.status.query_time, At(2024, 7, 3, 10, 0, 0));
  // On disk before the run is reported, and with the next job.
  EXPECT_EQ(StatusOnDisk("a").sent_number, 1);
  using Entry = std::pair<std::string, TimeStamp>;
  // The next job is a day later at the schedule's time of day, 10:00.
  EXPECT_EQ(Queue(), (std::vector<Entry>{{"a", At(2024, 7, 4, 10, 0, 0)}}));
}

TEST_F(EngineTest, GatheredDataIsLoggedUpToTheSetLimit) {
  // SetLogData(4) logs the first 4 characters of the gathered data, "gath" of "gathered".
  engine().SetLogData(4);
  const RunResult result = RunOnce(Record("a"));
  EXPECT_NE(result.run_log.find("-Getting the information-\r\nInformation gathered : gath\r\n"),
            std::string::npos)
      << result.run_log;
}

TEST_F(EngineTest, SendPeriodSkipsTheRunWithoutGathering) {
  AlertRecord r = Record("a");
  // send_period is in minutes. The last send at 9:30 is 30 minutes before the clock's 10:00, so
  // the run is skipped before gathering and the job stays queued.
  r.send_period = 60;
  r.status.sent_time = At(2024, 7, 3, 9, 30, 0);
  const RunResult result = RunOnce(r);
  EXPECT_EQ(result.outcome, RunOutcome::kNotSent);
  EXPECT_TRUE(plugins_.Inputs("source").empty());
  EXPECT_EQ(result.run_log,
            std::string(kStamp) + "Processing the alerter - Alerter a\r\n" + kStamp +
                "Skipping the processing of the alerter, because less than 60 minutes was "
                "passed since the last time it was sent.\r\n\r\n");
  EXPECT_TRUE(engine().IsQueued("a"));

  // Once the period has passed the run goes on.
  r.id = "b";
  // A new id keeps it apart from a's queued job. 8:59 is 61 minutes back, more than the 60-minute
  // period.
  r.status.sent_time = At(2024, 7, 3, 8, 59, 0);
  EXPECT_EQ(RunOnce(r).outcome, RunOutcome::kSent);
}

TEST_F(EngineTest, SendRetriesThenSendsTheFailureNotice) {
  plugins_.send = [](std::string_view) { return Fail("refused"); };
  AlertRecord r = Record("a");
  // send_retry 2 means one attempt plus two retries, hence 3 send calls.
  r.send_retry = 2;
  const RunResult result = RunOnce(r);

  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  EXPECT_EQ(plugins_.Inputs("send").size(), 3u);
  const std::string step =
      "-Sending the alert-\r\n"
      "Unable to send the alert : refused\r\n-Retrying (1) to send-\r\n"
      "Unable to send the alert : refused\r\n-Retrying (2) to send-\r\n"
      "Unable to send the alert : refused";
  // The notice is a fixed header, a space, then the failed step's text, and its input ends with a
  // NUL character.
  EXPECT_EQ(plugins_.Inputs("notice"),
            std::vector<std::string>{
                "Unable to process the alerter (Alerter a) for the following reason:\r\n " + step +
                std::string(1, '\0')});
  const std::string tail =
      std::string(kStamp) + step + "\r\n" + kStamp + "-Sending failure notice for the alerter-\r\n";
  ASSERT_GE(result.run_log.size(), tail.size());
  EXPECT_EQ(result.run_log.substr(result.run_log.size() - tail.size()), tail);
  EXPECT_EQ(result.status.sent_number, 0);
  EXPECT_EQ(result.status.sent_time, 0);
}

TEST_F(EngineTest, GatherFailureAfterRetriesSendsTheFailNoticeStringAndNothingElse) {
  plugins_.gather = [](std::string_view) { return Fail("timeout"); };
  AlertRecord r = Record("a");
  r.info_gather_retry = 1;
  r.fail_string = "source is down";
  const RunResult result = RunOnce(r);

  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  EXPECT_NE(result.run_log.find("-Getting the information-\r\n"
                                "Unable to gather the information : timeout\r\n"
                                "-Retrying (1) to get the information-\r\n"
                                "Unable to gather the information : timeout\r\n"),
            std::string::npos)
      << result.run_log;
  // The 15-character string is "source is down" (14 characters) plus its terminating NUL.
  // fail_string replaces the step text when gathering fails.
  EXPECT_EQ(plugins_.Inputs("notice"), std::vector<std::string>{std::string("source is down", 15)});
  EXPECT_TRUE(plugins_.Inputs("format").empty());
  EXPECT_TRUE(plugins_.Inputs("send").empty());
  EXPECT_TRUE(engine().IsQueued("a"));
}

TEST_F(EngineTest, FormatFailureStillSendsTheGatheredData) {
  plugins_.format = [](std::string_view) { return Fail("bad template"); };
  // When formatting fails the gathered data itself is sent, and no failure notice goes out.
  const RunResult result = RunOnce(Record("a"));
  EXPECT_EQ(result.outcome, RunOutcome::kSent);
  EXPECT_EQ(plugins_.Inputs("send"), std::vector<std::string>{"gathered"});
  EXPECT_NE(result.run_log.find("-Building the alert message-\r\nUnable to build the alert "
                                "message : bad template\r\n"),
            std::string::npos);
  EXPECT_TRUE(plugins_.Inputs("notice").empty());
}

TEST_F(EngineTest, MissingPluginsAreReportedAndOnlySourceAndSenderSendTheNotice) {
  struct Case {
    const char* missing;
    RunOutcome outcome;
    const char* step;  // the step that reports the missing plug-in
    size_t notices;
    size_t sends;  // attempts, send retry being 2
  };
  // Only a missing source or sender sends a notice. A missing sender is called once despite
  // send_retry 2, and a missing test plug-in only stops the send.
  const Case cases[] = {
      {"source", RunOutcome::kFailed, "-Getting the information-\r\n", 1, 0},
      {"format", RunOutcome::kSent, "-Building the alert message-\r\n", 0, 1},
      {"send", RunOutcome::kFailed, "-Sending the alert-\r\n", 1, 1},
      {"check", RunOutcome::kNotSent, "-Testing the information-\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    // Each case needs its own missing set, so each gets fresh plug-ins and a fresh engine built
    // from a copy of the fixture's settings.
    FakePlugins plugins;
    plugins.missing = {c.missing};
    EngineSettings settings = settings_;
    Engine engine(plugins, RealDisk(), settings);
    AlertRecord r = Record("a");
    r.send_retry = 2;
    if (std::string(c.missing) == "check") r.tests = {{kConditionPlugin, "check", "", "", false}};
    const RunResult result = engine.RunNow({r}).at(0);
    EXPECT_EQ(result.outcome, c.outcome) << c.missing;
    EXPECT_NE(result.run_log.find(std::string(c.step) + "Unable to load the plugin component"),
              std::string::npos)
        << c.missing << "\n"
        << result.run_log;
    EXPECT_EQ(plugins.Inputs("notice").size(), c.notices) << c.missing;
    EXPECT_EQ(plugins.Inputs("send").size(), c.sends) << c.missing;
  }
}

TEST_F(EngineTest, UndeliveredFailureNoticeGoesToThePopUpOrElseTheActivityLog) {
  plugins_.gather = [](std::string_view) { return Fail("timeout"); };
  plugins_.notice = [](std::string_view) { return Fail("no relay"); };
  AlertRecord r = Record("a");
  r.fail_notice = true;
  r.fail_string = "source is down";

  // With fail_notice set and a sink present, a notice the plug-in could not deliver is posted as a
  // pop-up titled with the notification's name.
  auto sink = std::make_shared<FakeSink>();
  engine().SetUiSink(sink);
  const RunResult result = RunOnce(r);
  EXPECT_NE(result.run_log.find("-Sending failure notice for the alerter-Unable to send failure "
                                "notice: no relay\r\n"),
            std::string::npos);
  using Pop = std::pair<std::string, std::string>;
  EXPECT_EQ(sink->pops, (std::vector<Pop>{{"Failure notice (Alerter a)", "source is down"}}));

  // Without a main window; and with the flag off nothing is shown at all.
  engine().SetUiSink(nullptr);
  RunOnce(r);
  r.fail_notice = false;
  r.fail_string = "flag off";
  RunOnce(r);
  // The activity log is read only after the engine is destroyed. It holds one entry: the run
  // without a sink logged the notice, while the run with the flag off added nothing.
  engine_.reset();
  const std::string activity = ReadWhole(logs_.File("alert_07032024.log"));
  EXPECT_EQ(activity, std::string(kStamp) + "Failure notice (Alerter a)\r\nsource is down\r\n");
  EXPECT_EQ(sink->pops.size(), 1u);
}

TEST_F(EngineTest, DuplicateCheckKeepsTheLastKeysAndSkipsARepeatedMessage) {
  std::atomic<int> run{0};
  plugins_.gather = [&](std::string_view) { return Ok("message " + std::to_string(++run)); };
  plugins_.format = [](std::string_view data) { return Ok(std::string(data)); };
  AlertRecord r = Record("a");
  // duplicate_check 3 keeps the keys of the last 3 messages sent. Carrying each result's status
  // into the next run lets four runs send messages 1 to 4, after which keys for 2, 3 and 4 remain.
  r.duplicate_check = 3;
  for (int i = 0; i < 4; ++i) r.status = RunOnce(r).status;

  // A key is the CRC-16/ARC of the message text in decimal followed by a comma.
  auto key = [](const std::string& text) { return std::to_string(Crc16Arc(text)) + ","; };
  EXPECT_EQ(r.status.sent_ones, key("message 2") + key("message 3") + key("message 4"));
  EXPECT_EQ(r.status.sent_number, 4);

  // The next ++run gives 3, so the gathered message is one already sent. The send step refuses it,
  // and the count and keys stay as they were.
  run = 2;  // gathers "message 3" again
  const RunResult repeat = RunOnce(r);
  EXPECT_EQ(repeat.outcome, RunOutcome::kNotSent);
  EXPECT_NE(repeat.run_log.find(
                "-Sending the alert-\r\nDuplicate check - Exact same data was sent previously."),
            std::string::npos);
  EXPECT_EQ(repeat.status.sent_number, 4);
  EXPECT_EQ(repeat.status.sent_ones, r.status.sent_ones);
  EXPECT_EQ(plugins_.Inputs("send").size(), 4u);
}

TEST(SentKeys, MatchWholeEntriesAndKeepAtMostTheLimit) {
  EXPECT_TRUE(HasSentKey("1234,55,", "55,"));
  EXPECT_TRUE(HasSentKey("1234,55,", "1234,"));
  // Keys match only as whole comma-ended entries, so "234," is not found inside "1234,".
  EXPECT_FALSE(HasSentKey("1234,", "234,"));
  std::string list = "1,2,3,4,5,";  // the limit was lowered since
  // Adding a sixth key with limit 3 trims the oldest entries until three remain: "4,5,6,".
  RecordSentKey(&list, "6,", 3);
  EXPECT_EQ(list, "4,5,6,");
  // 47933 is 0xBB3D, the CRC-16/ARC check value for "123456789".
  EXPECT_EQ(SentKey("123456789"), "47933,");
}

TEST_F(EngineTest, SendLimitStopsTheNotificationAndWritesItsStatus) {
  AlertRecord r = Record("a");
  // send_limit 2: after the first send the state stays 0 and the job is queued again.
  r.send_limit = 2;
  EXPECT_EQ(RunOnce(r).status.state, 0);
  EXPECT_TRUE(engine().IsQueued("a"));

  // The second run takes the queued job and its status.
  const RunResult second = RunOnce(r);
  EXPECT_EQ(second.status.state, 1);
  EXPECT_EQ(second.status.sent_number, 2);
  EXPECT_FALSE(engine().IsQueued("a"));
  const AlertStatus stored = StatusOnDisk("a");
  EXPECT_EQ(stored.state, 1);
  EXPECT_EQ(stored.sent_number, 2);

  AlertRecord stopped = r;
  stopped.status = second.status;
  // A record whose state is 1 is not scheduled at all.
  engine().Schedule({stopped});
  EXPECT_TRUE(Queue().empty());
}

TEST_F(EngineTest, TestsGateTheSendAndKeepTheirHistory) {
  struct Case {
    std::vector<Condition> tests;
    bool evaluator;
    bool sent;
    const char* log;  // the testing step after its heading
    const char* history;
  };
  const Condition keyword{1, "", "gath", "", false};
  const Condition passing{kConditionPlugin, "pass", "", "", false};
  const Condition failing{kConditionPlugin, "fail", "", "", false};
  const Condition negated{kConditionPlugin, "fail", "", "", true};
  // Case 1 has a built-in test but no evaluator. Case 2 passes both tests and keeps the
  // evaluator's history. Case 3 stops on the failing plug-in test. Case 4's negated failing test
  // passes.
  const Case cases[] = {
      {{keyword},
       false,
       false,
       "[07/03/2024 10:00:00] Notification test : built-in test type 1 is not available.\r\n",
       ""},
      {{keyword, passing},
       true,
       true,
       "\r\nData fits the configured criteria.\r\n",
       "<seen>gath</seen>"},
      {{passing, failing, keyword}, true, false, "no match", ""},
      {{negated}, true, true, "Applying not operation to: no match", ""},
  };
  KeywordEvaluator evaluator;
  for (const Case& c : cases) {
    FakePlugins plugins;
    plugins.failing_tests = {"fail"};
    EngineSettings settings = settings_;
    // A null evaluator is what makes built-in test type 1 unavailable in the first case.
    settings.conditions = c.evaluator ? &evaluator : nullptr;
    Engine engine(plugins, RealDisk(), settings);
    AlertRecord r = Record("a");
    r.tests = c.tests;
    const RunResult result = engine.RunNow({r}).at(0);
    EXPECT_EQ(result.outcome, c.sent ? RunOutcome::kSent : RunOutcome::kNotSent) << c.log;
    EXPECT_NE(result.run_log.find(std::string("-Testing the information-\r\n") + c.log + "\r\n"),
              std::string::npos)
        << result.run_log;
    EXPECT_EQ(plugins.Inputs("send").size(), c.sent ? 1u : 0u) << c.log;
    EXPECT_TRUE(plugins.Inputs("notice").empty()) << c.log;
    EXPECT_EQ(result.status.historic_data, c.history) << c.log;
  }
}

TEST_F(EngineTest, SchedulingPlacesActiveNotificationsAndPollsThoseWithTests) {
  AlertRecord today = Record("today");    // due at 10:00, now
  AlertRecord passed = Record("passed");  // 08:00 has passed: tomorrow
  passed.schedule.start = At(2024, 1, 1, 8, 0, 0);
  AlertRecord polled = passed;  // with a test: every 30 minutes until 18:00
  polled.id = "polled";
  polled.tests = {{kConditionPlugin, "check", "", "", false}};
  polled.query_frequency = 30;
  polled.schedule.end = At(2030, 1, 1, 18, 0, 0);
  AlertRecord stopped = Record("stopped");
  stopped.status.state = 1;
  AlertRecord ran = Record("ran");  // ran at 10:00 today: from 10:00:05 on
  ran.status.query_time = At(2024, 7, 3, 10, 0, 0);

  engine().Schedule({stopped, passed, today, polled, ran});
  using Entry = std::pair<std::string, TimeStamp>;
  // Ordered by due time. today is due now, polled is next at 10:30 (30 minutes after 10:00),
  // passed is tomorrow at 08:00, and ran is tomorrow at 10:00. stopped, with state 1, is absent.
  EXPECT_EQ(Queue(), (std::vector<Entry>{{"today", At(2024, 7, 3, 10, 0, 0)},
                                         {"polled", At(2024, 7, 3, 10, 30, 0)},
                                         {"passed", At(2024, 7, 4, 8, 0, 0)},
                                         {"ran", At(2024, 7, 4, 10, 0, 0)}}));
  // Rescheduling a notification that is already queued adds no second job.
  engine().RescheduleOne(today);
  EXPECT_EQ(Queue().size(), 4u);
}

TEST_F(EngineTest, ExpiredNotificationWithExpireDeleteIsDeleted) {
  AlertRecord r = Record("old");
  // Ended 1 July, before the clock's 3 July, with expire_delete set.
  r.schedule.end = At(2024, 7, 1, 23, 0, 0);
  r.schedule.expire_delete = true;
  const std::string alert = AlertFilePath(data_.path(), "old");
  test::WriteWhole(alert, "x");
  test::WriteWhole(StatusPath("old"), "x");

  // With the main window the deletion is its job.
  auto sink = std::make_shared<FakeSink>();
  // With a sink, the engine only posts the deletion, and the alert file stays.
  engine().SetUiSink(sink);
  engine().Schedule({r});
  EXPECT_EQ(sink->deleted, std::vector<std::string>{"old"});
  EXPECT_TRUE(std::filesystem::exists(alert));

  engine().SetUiSink(nullptr);
  // Without a sink, the engine deletes both the alert file and its status file itself.
  engine().Schedule({r});
  EXPECT_FALSE(std::filesystem::exists(alert));
  EXPECT_FALSE(std::filesystem::exists(StatusPath("old")));

  // Without expire-delete an expired notification is just left out.
  r.schedule.expire_delete = false;
  test::WriteWhole(alert, "x");
  engine().Schedule({r});
  EXPECT_TRUE(std::filesystem::exists(alert));
  EXPECT_TRUE(Queue().empty());
}

TEST_F(EngineTest, RunWithoutANextOccurrenceKeepsItsStatusOnDisk) {
  AlertRecord r = Record("last");
  // The schedule ends today, so this run has no next occurrence. Its status must still reach disk,
  // since no queued job carries it.
  r.schedule.end = At(2024, 7, 3, 23, 0, 0);  // today is the last day
  EXPECT_EQ(RunOnce(r).outcome, RunOutcome::kSent);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(StatusOnDisk("last").sent_number, 1);
}

TEST_F(EngineTest, UpdateKeepsTheQueuedStatusAndDisablingWritesIt) {
  AlertRecord r = Record("a");
  r.status.sent_number = 5;
  r.status.historic_data = "<CHG>1</CHG>";
  engine().Schedule({r});

  AlertRecord changed = Record("a");
  changed.name = "Renamed";
  changed.status.sent_number = 3;
  // Update takes the edited settings but keeps the queued status, here sent_number 5 rather than
  // the 3 given.
  engine().Update(changed);
  std::vector<Job> jobs = engine().QueuedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].record.name, "Renamed");
  EXPECT_EQ(jobs[0].record.status.sent_number, 5);
  EXPECT_EQ(jobs[0].record.status.historic_data, "<CHG>1</CHG>");

  // A sent_number of 0 is taken from the update while historic_data still comes from the queued
  // job.
  changed.status.sent_number = 0;  // the user reset the counter
  engine().Update(changed);
  jobs = engine().QueuedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].record.status.sent_number, 0);
  EXPECT_EQ(jobs[0].record.status.historic_data, "<CHG>1</CHG>");

  // Disabling removes the job and writes the status it held, so the queued history is stored.
  changed.status.state = 1;
  engine().Update(changed);
  EXPECT_TRUE(Queue().empty());
  const AlertStatus stored = StatusOnDisk("a");
  EXPECT_EQ(stored.state, 1);
  EXPECT_EQ(stored.historic_data, "<CHG>1</CHG>");

  // Re-enabled: nothing queued, so the record is scheduled as it is.
  changed.status.state = 0;
  engine().Update(changed);
  EXPECT_TRUE(engine().IsQueued("a"));
}

TEST_F(EngineTest, DumpAndFlushTheQueue) {
  AlertRecord a = Record("a");
  a.status.sent_number = 7;
  AlertRecord b = Record("b");
  b.schedule.start = At(2024, 1, 1, 8, 0, 0);
  engine().Schedule({b, a});

  const std::string dump = data_.File("queue.txt");
  std::string error;
  // Lines read "position- name (id) : due", in due order. a is due now and b tomorrow at 08:00.
  ASSERT_TRUE(engine().DumpQueue(dump, &error)) << error;
  EXPECT_EQ(ReadWhole(dump),
            "1- Alerter a (a) : 07/03/2024 10:00:00\n"
            "2- Alerter b (b) : 07/04/2024 08:00:00\n");

  // Flush empties the queue and writes each queued job's status: 7 for a, 0 for b.
  engine().Flush();
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(StatusOnDisk("a").sent_number, 7);
  EXPECT_EQ(StatusOnDisk("b").sent_number, 0);
}

TEST_F(EngineTest, WorkersDropAnOverdueJobButKeepItsStatus) {
  AlertRecord r = Record("a");
  r.status.sent_number = 3;
  engine().Schedule({r});
  // Twenty minutes after the 10:00 due time, more than the 15-minute limit, so the worker drops
  // the job without running it.
  clock_.Set(At(2024, 7, 3, 10, 20, 0));
  engine().Start(1);
  // Polls for up to 2000 × 5 ms = 10 seconds.
  for (int i = 0; i < 2000 && engine().IsQueued("a"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  engine().Stop();
  engine().Join();
  EXPECT_FALSE(engine().IsQueued("a"));
  EXPECT_TRUE(plugins_.Inputs("source").empty());
  EXPECT_EQ(StatusOnDisk("a").sent_number, 3);
}

// A scheduled run's status goes to its file soon after the run, not only at
// the stop: a crash loses no finished run. Runs ending together share a
// batch, written once the gathering moment has passed on the wait clock.
TEST_F(EngineTest, WorkersWriteTheStatusesOfRunsEndingTogetherAsOneBatch) {
  waits_ = std::make_unique<test::ManualWaitClock>();
  test::ManualWaitClock& waits = *waits_;
  // An hour-long idle wait keeps the workers waiting, so every step is driven through the manual
  // wait clock.
  settings_.idle_wait = std::chrono::hours(1);
  std::vector<AlertRecord> records;
  for (int i = 0; i < 6; ++i) records.push_back(Record("w" + std::to_string(i)));
  engine().Schedule(records);
  auto written = [&] {
    size_t n = 0;
    for (const AlertRecord& r : records) {
      AlertStatus status;
      n += ReadStatusFile(RealDisk(), StatusPath(r.id), &status) && status.sent_number == 1;
    }
    return n;
  };
  engine().Start(2);
  // The writer waited for work and is gathering; both workers ran out of
  // due jobs and idle: every run has handed its status over.
  ASSERT_TRUE(waits.AwaitWaitsBegun(4));
  EXPECT_EQ(plugins_.Inputs("send").size(), records.size());
  EXPECT_EQ(written(), 0u);
  // Advancing by kStatusGathering ends the writer's gathering wait, and all six statuses are
  // written together.
  waits.Advance(kStatusGathering);
  ASSERT_TRUE(waits.AwaitWaitsBegun(5));  // the writer is back waiting for work
  EXPECT_EQ(written(), records.size());
  // Still queued with the same status: the stop's flush need not write again.
  EXPECT_EQ(engine().QueuedJobs().size(), records.size());
  engine().Stop();
  engine().Join();
}

// A status or run log that cannot be written is not dropped in silence.
TEST_F(EngineTest, FailedStatusAndRunLogWritesAreNamedInTheActivityLog) {
  // The data folder does not exist, so writing the status fails.
  settings_.data_folder = data_.File("gone");  // no such folder: statuses fail
  // A folder is made at the run log's own path, so opening that log file fails. The run still
  // counts as sent.
  std::filesystem::create_directories(
      RunLogPath(logs_.path(), "a", Now()));  // a folder in its place
  EXPECT_EQ(RunOnce(Record("a")).outcome, RunOutcome::kSent);
  engine().activity_log().Log({}, true);
  const std::string activity = ReadWhole(logs_.File("alert_07032024.log"));
  EXPECT_NE(activity.find("Unable to write the status of Alerter a (a): cannot create " +
                          data_.File("gone")),
            std::string::npos)
      << activity;
  EXPECT_NE(activity.find("Unable to write the run log of Alerter a (a): cannot open"),
            std::string::npos)
      << activity;
}

TEST_F(EngineTest, WorkersRunManyJobsAtOnceAndStopWithoutWaitingOutTheirIdleTime) {
  constexpr int kJobs = 40;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> sent{0};
  // running counts sends in progress, and most keeps the highest count seen. Each send sleeps 20
  // ms, so parallel workers overlap.
  plugins_.send = [&](std::string_view) {
    const int now = ++running;
    int seen = most.load();
    // compare_exchange_weak reloads seen when it fails, so the loop ends once most is at least
    // now.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
    ++sent;
    return Ok();
  };
  // Idle workers would sleep an hour, so Stop and Join finishing here shows that stopping wakes
  // them.
  settings_.idle_wait = std::chrono::hours(1);
  std::vector<AlertRecord> records;
  for (int i = 0; i < kJobs; ++i) records.push_back(Record("n" + std::to_string(i)));
  engine().Schedule(records);
  engine().Start(8);
  for (int i = 0; i < 2000 && sent < kJobs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  engine().Stop();
  engine().Join();

  EXPECT_EQ(sent.load(), kJobs);
  EXPECT_GT(most.load(), 1);
  const std::vector<std::string> sends = plugins_.Inputs("send");
  EXPECT_EQ(sends.size(), static_cast<size_t>(kJobs));  // each ran once
  const std::vector<Job> next = engine().QueuedJobs();
  ASSERT_EQ(next.size(), static_cast<size_t>(kJobs));
  for (const Job& job : next) {
    // Each job ran once and was rescheduled for tomorrow at 10:00 with its run's count.
    EXPECT_EQ(job.due, At(2024, 7, 4, 10, 0, 0)) << job.record.id;
    EXPECT_EQ(job.record.status.sent_number, 1) << job.record.id;
  }
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(Count(ReadWhole(logs_.File("n" + std::to_string(i) + "073.log")),
                    "Alert was sent successfully."),
              1u);
  }
}

// The user deletes, disables or edits a notification while a worker runs it.
// Deleted: nothing is queued or written. Disabled: the run's status is
// written with state 1. Edited: the job the edit queued keeps its settings and
// takes the run's status.
TEST_F(EngineTest, WhatTheUserDoesDuringARunDecidesWhereItGoes) {
  enum What { kDelete, kDisable, kEdit };
  for (const What what : {kDelete, kDisable, kEdit}) {
    SCOPED_TRACE(what);
    // Each case starts from a new engine and no status file.
    engine_.reset();
    std::filesystem::remove(StatusPath("a"));
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // Only the first gather blocks until release, so the Remove or Update happens while that run
    // is under way.
    plugins_.gather = [&started, &first, released](std::string_view) {
      if (first.exchange(false)) {
        started.set_value();
        released.wait();
      }
      return Ok("gathered");
    };
    engine().Schedule({Record("a")});
    engine().Start(1);
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    AlertRecord changed = Record("a");
    changed.name = "Edited";
    changed.status.sent_number = 7;                     // as saved: no reset of the count
    // Starting at 11:00, the edited job is not due again at once, and its due time shows the
    // edit's schedule was used.
    changed.schedule.start = At(2024, 1, 1, 11, 0, 0);  // not due again at once
    if (what == kDelete) engine().Remove("a");
    if (what == kDisable) changed.status.state = 1;
    if (what != kDelete) engine().Update(changed);
    // The run finishes only after the change, so it must see the deletion, the disabling or the
    // edit.
    release.set_value();
    engine().Stop();
    engine().Join();
    const std::vector<Job> queued = engine().QueuedJobs();
    if (what == kEdit) {
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].record.name, "Edited");
      EXPECT_EQ(queued[0].due, At(2024, 7, 3, 11, 0, 0));
      EXPECT_EQ(queued[0].record.status.sent_number, 1);  // the run's
      EXPECT_EQ(queued[0].record.status.query_time, At(2024, 7, 3, 10, 0, 0));
    } else {
      EXPECT_TRUE(queued.empty());
    }
    engine().Flush();
    if (what == kDelete) {
      EXPECT_FALSE(std::filesystem::exists(StatusPath("a")));
    } else {
      const AlertStatus status = StatusOnDisk("a");
      EXPECT_EQ(status.state, what == kDisable ? 1 : 0);
      EXPECT_EQ(status.sent_number, 1);  // the run's own counts are kept
    }
  }
}

TEST_F(EngineTest, AWorkerWhoseRunThrowsReportsAndEnds) {
  // An exception escaping the send plug-in reaches the worker.
  plugins_.send = [](std::string_view) -> PluginCallResult { throw std::runtime_error("boom"); };
  std::atomic<int> crashed{0};
  // Set before engine() first builds the engine, and expected to be called once.
  settings_.worker_crashed = [&] { ++crashed; };
  engine().Schedule({Record("a")});
  engine().Start(1);
  for (int i = 0; i < 2000 && crashed == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  engine().Stop();
  engine().Join();
  EXPECT_EQ(crashed.load(), 1);
}

}  // namespace
}  // namespace vlm

namespace vlm {
namespace {

TEST_F(EngineTest, RunNowSpreadsOverThreadsAndKeepsTheOrderOfResults) {
  std::vector<AlertRecord> records;
  for (int i = 0; i < 40; ++i) records.push_back(Record("r" + std::to_string(i)));
  // Eight threads run 40 records, and results come back in input order.
  const std::vector<RunResult> results = engine().RunNow(records, 8);
  ASSERT_EQ(results.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(results[i].id, records[i].id);
    EXPECT_EQ(results[i].outcome, RunOutcome::kSent) << results[i].run_log;
    EXPECT_EQ(results[i].status.sent_number, 1);
  }
  EXPECT_EQ(Queue().size(), records.size());  // each rescheduled once
}

}  // namespace
}  // namespace vlm

namespace vlm {
namespace {

// Collects run reports and dropped jobs under its lock. JobDropped notifies changed so a test can
// wait with a timeout instead of polling.
class RecordingObserver : public RunObserver {
 public:
  void RunEnded(const RunReport& report) override {
    std::lock_guard<std::mutex> guard(lock);
    reports.push_back(report);
  }
  void JobDropped(const std::string& id, const std::string& name, TimeStamp due) override {
    std::lock_guard<std::mutex> guard(lock);
    dropped.push_back(id + " " + name + " " + FormatTimeStamp(due));
    changed.notify_all();
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<RunReport> reports;
  std::vector<std::string> dropped;
};

// A job dropped for being late would leave its notification silent until
// it is scheduled anew: the observers (health) hear of it.
TEST_F(EngineTest, AJobDroppedForBeingLateIsToldToTheObservers) {
  auto observer = std::make_shared<RecordingObserver>();
  engine().AddRunObserver(observer);
  engine().Schedule({Record("late")});
  // The job is 20 minutes late when the worker first looks, so it is dropped rather than run.
  clock_.Set(At(2024, 7, 3, 10, 20, 0));
  engine().Start(1);
  {
    std::unique_lock<std::mutex> lock(observer->lock);
    ASSERT_TRUE(observer->changed.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return !observer->dropped.empty(); }));
  }
  engine().Stop();
  engine().Join();
  // The observer gets id, name and the due time of the dropped job, and no run report.
  EXPECT_EQ(observer->dropped, std::vector<std::string>{"late Alerter late " +
                                                        FormatTimeStamp(At(2024, 7, 3, 10, 0, 0))});
  EXPECT_TRUE(observer->reports.empty());
}

TEST_F(EngineTest, RunObserversSeeWhatEachRunGatheredBuiltAndWhyItFailed) {
  auto observer = std::make_shared<RecordingObserver>();
  engine().AddRunObserver(observer);
  RunOnce(Record("sent"));
  // The error spans two lines, and the report's reason keeps only the first.
  plugins_.send = [](std::string_view) { return Fail("mailbox full\r\nsecond line"); };
  RunOnce(Record("refused"));
  plugins_.gather = [](std::string_view) { return Fail("timeout"); };
  RunOnce(Record("down"));
  AlertRecord held = Record("held");
  held.send_period = 60;
  held.status.sent_time = At(2024, 7, 3, 9, 30, 0);
  RunOnce(held);

  ASSERT_EQ(observer->reports.size(), 4u);
  const RunReport& sent = observer->reports[0];
  EXPECT_EQ(sent.id, "sent");
  EXPECT_EQ(sent.name, "Alerter sent");
  EXPECT_EQ(sent.time, At(2024, 7, 3, 10, 0, 0));
  EXPECT_EQ(sent.outcome, RunOutcome::kSent);
  EXPECT_TRUE(sent.gathered);
  EXPECT_EQ(sent.data, "gathered");
  EXPECT_EQ(sent.message, "formatted gathered");
  EXPECT_EQ(sent.reason, "");

  const RunReport& refused = observer->reports[1];
  EXPECT_EQ(refused.outcome, RunOutcome::kFailed);
  EXPECT_EQ(refused.reason, "mailbox full");
  EXPECT_EQ(refused.message, "formatted gathered");

  const RunReport& down = observer->reports[2];
  EXPECT_EQ(down.outcome, RunOutcome::kFailed);
  EXPECT_FALSE(down.gathered);
  EXPECT_EQ(down.reason, "timeout");

  // A run skipped by send_period is reported as skipped and never gathered.
  EXPECT_TRUE(observer->reports[3].skipped);
  EXPECT_FALSE(observer->reports[3].gathered);
}

}  // namespace
}  // namespace vlm
