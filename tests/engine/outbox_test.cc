#include "engine/outbox.h"

#include <gtest/gtest.h>

#include <mutex>

#include "delivery/senders.h"
#include "engine/health_messages.h"
#include "memory_disk.h"
#include "platform/messages.h"
#include "plugins/run_context.h"
#include "smtp_sink.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

// A sender that answers as told: the count of calls and whether they fail.
class CountingSender : public PipelinePlugins {
 public:
  bool fail = true;
  int calls = 0;
  std::string run_name;  // the run a built-in sender would have seen at the last call
  PluginCallResult GetData(const std::string&, const std::string&) override { return {}; }
  PluginCallResult Test(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Format(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Send(const std::string&, const std::string&, std::string_view) override {
    ++calls;
    run_name = CurrentRun() != nullptr ? CurrentRun()->name : "(none)";
    if (fail) return {true, false, "421 try later\r\nmore", {}};
    return {true, true, {}, {}};
  }
};

// The e-mail sender against the outgoing server in `server`, which the test
// points at a sink that is down or up.
class MailPlugins : public CountingSender {
 public:
  std::string server;
  std::string temp_folder;
  PluginCallResult Send(const std::string&, const std::string& configuration,
                        std::string_view message) override {
    DeliveryContext context;
    context.mail.from_address = "alerts@example.com";
    context.mail.server = server;
    context.mail.security = "none";
    context.temp_folder = temp_folder;
    std::string said;
    std::string error;
    ++calls;
    if (SendMail(context, configuration, message, &said, &error)) return {true, true, {}, said};
    return {true, false, error, {}};
  }
};

class OutboxTest : public ::testing::Test {
 protected:
  OutboxSettings Settings(Disk& disk, const std::string& folder, PipelinePlugins& plugins) {
    OutboxSettings settings;
    settings.disk = &disk;
    settings.data_folder = folder;
    settings.plugins = &plugins;
    settings.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      log_.push_back(line);
    };
    settings.counted = [this](const std::string& id, const std::string&, int count) {
      std::lock_guard<std::mutex> guard(lock_);
      counted_[id] = count;
    };
    return settings;
  }
  int LinesWith(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const std::string& line : log_) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(disk_.MakeDirs("/data", &error)) << error;
  }

  const TimeStamp start_ = At(2024, 7, 3, 10, 0, 0);
  test::FixedClock clock_{start_};
  test::MemoryDisk disk_;
  CountingSender sender_;
  std::mutex lock_;
  std::vector<std::string> log_;
  std::map<std::string, int> counted_;
};

TEST(OutboxBackoffTable, OneFiveFifteenSixtyMinutesThenHourly) {
  const int minutes[] = {1, 5, 15, 60, 60, 60};
  for (int attempts = 0; attempts < 6; ++attempts) {
    EXPECT_EQ(OutboxBackoff(attempts), minutes[attempts] * kTicksPerMinute) << attempts;
  }
  // A service that says when to come back is not asked sooner; a date or
  // a shorter wait leaves the backoff.
  struct Case {
    int attempts;
    const char* reason;
    TimeStamp wait;
  };
  const Case cases[] = {
      {0, "The service answered 429: slow down (retry after: 600)", 600 * kTicksPerSecond},
      {0, "The service answered 429: slow down (retry after: 30)", kTicksPerMinute},
      {3, "The service answered 429 (retry after: 7200)", 2 * 60 * kTicksPerMinute},
      {1, "The service answered 503 (retry after: Wed, 21 Oct 2026 07:28:00 GMT)",
       5 * kTicksPerMinute},
      {0, "The service answered 429 (retry after: 99999999)", 24 * 60 * kTicksPerMinute},
      {2, "connection refused", 15 * kTicksPerMinute},
  };
  for (const Case& c : cases) EXPECT_EQ(OutboxWait(c.attempts, c.reason), c.wait) << c.reason;
  EXPECT_EQ(DescribeDelay(3 * kTicksPerMinute + 4 * kTicksPerSecond), "3 min 04 s");
  EXPECT_EQ(DescribeDelay(2 * 60 * kTicksPerMinute), "2 h 00 min 00 s");
}

TEST_F(OutboxTest, AFailingSenderIsRetriedNoFasterThanTheBackoffUntilItsHoursAreOver) {
  OutboxSettings settings = Settings(disk_, "/data", sender_);
  settings.hours = 2;
  Outbox outbox(settings);
  ASSERT_TRUE(outbox.Add("a", "Prices", {"send", "<to>x</to>"}, "the alert", "timeout"));
  EXPECT_EQ(counted_["a"], 1);

  // Seconds after the add, the retries each backoff allows, and a look just
  // before each one that must not send.
  const int retry_at_minutes[] = {1, 6, 21, 81};
  int expected_calls = 0;
  for (const int minutes : retry_at_minutes) {
    clock_.Set(start_ + minutes * kTicksPerMinute - kTicksPerSecond);
    outbox.RetryDue();
    EXPECT_EQ(sender_.calls, expected_calls) << "too early at " << minutes << " min";
    clock_.Set(start_ + minutes * kTicksPerMinute);
    outbox.RetryDue();
    EXPECT_EQ(sender_.calls, ++expected_calls) << "at " << minutes << " min";
  }
  ASSERT_EQ(outbox.Waiting().size(), 1u);
  EXPECT_EQ(outbox.Waiting()[0].attempts, 4);
  EXPECT_EQ(outbox.Waiting()[0].reason, "421 try later");

  // Past its hours it goes, with the whole message in the activity log.
  clock_.Set(start_ + 2 * 60 * kTicksPerMinute + kTicksPerSecond);
  outbox.RetryDue();
  EXPECT_EQ(sender_.calls, expected_calls);
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_EQ(LinesWith("the alert"), 1);
  EXPECT_EQ(counted_["a"], 0);
}

TEST_F(OutboxTest, BoundDropsTheOldestAndAnUnwritableJournalLogsTheWholeMessage) {
  OutboxSettings settings = Settings(disk_, "/data", sender_);
  settings.max = 2;
  {
    Outbox outbox(settings);
    for (const char* message : {"first alert", "second alert", "third alert"}) {
      ASSERT_TRUE(outbox.Add("a", "Prices", {"send", ""}, message, "down"));
    }
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox.Waiting()[0].message, "second alert");
    EXPECT_EQ(LinesWith("first alert"), 1);
  }
  EXPECT_EQ(Outbox(settings).size(), 2u);  // the drop is in the journal too

  disk_.FailAlways(test::MemoryDisk::Op::kAppend, "/data/outbox.jnl", "disk full");
  Outbox outbox(settings);
  EXPECT_FALSE(outbox.Add("b", "Weather", {"send", ""}, "storm warning\r\nsecond line", "down"));
  EXPECT_EQ(LinesWith("storm warning\r\nsecond line"), 1);
  EXPECT_EQ(LinesWith("disk full"), 1);
}

TEST_F(OutboxTest, TornAndDamagedRecordsAreSkippedAndTheRestKept) {
  {
    Outbox outbox(Settings(disk_, "/data", sender_));
    ASSERT_TRUE(outbox.Add("a", "Prices", {"send", ""}, "kept alert", "down"));
    ASSERT_TRUE(outbox.Add("b", "Weather", {"send", ""}, "damaged alert", "down"));
  }
  std::string journal = disk_.Contents("/data/outbox.jnl");
  const size_t second = journal.find('\n') + 1;
  journal[second + 10] ^= 1;                 // a flipped bit in the second record
  journal += journal.substr(0, second / 2);  // and a torn append
  disk_.Put("/data/outbox.jnl", journal);

  Outbox outbox(Settings(disk_, "/data", sender_));
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox.Waiting()[0].message, "kept alert");
  EXPECT_EQ(LinesWith(FormatMessage(msg::kOutboxJournalDamaged, "/data/outbox.jnl", 2)), 1);
  // The journal was rewritten without the damage: what comes next is read
  // back with what was kept.
  ASSERT_TRUE(outbox.Add("c", "News", {"send", ""}, "new", "down"));
  const std::vector<OutboxMessage> reread = Outbox(Settings(disk_, "/data", sender_)).Waiting();
  ASSERT_EQ(reread.size(), 2u);
  EXPECT_EQ(reread[0].message, "kept alert");
  EXPECT_EQ(reread[1].message, "new");
  EXPECT_EQ(LinesWith("damaged record"), 1);
}

TEST_F(OutboxTest, RetryNowAndDiscard) {
  Outbox outbox(Settings(disk_, "/data", sender_));
  outbox.Add("a", "Prices", {"send", ""}, "one", "down");
  outbox.Add("a", "Prices", {"send", ""}, "two", "down");
  const std::vector<OutboxMessage> waiting = outbox.Waiting();
  EXPECT_TRUE(outbox.Discard(waiting[0].seq));
  EXPECT_FALSE(outbox.Discard(waiting[0].seq));
  EXPECT_EQ(LinesWith(FormatMessage(msg::kOutboxDiscarded, "Prices", "a")), 1);
  EXPECT_EQ(counted_["a"], 1);
  sender_.fail = false;
  EXPECT_TRUE(outbox.RetryNow(waiting[1].seq));
  EXPECT_EQ(outbox.RetryDue(), 1);
  EXPECT_EQ(sender_.run_name, "Prices");  // a retry is titled as the run was
  EXPECT_EQ(outbox.size(), 0u);
  EXPECT_EQ(counted_["a"], 0);
  ASSERT_FALSE(outbox.Attempts().empty());
  EXPECT_TRUE(outbox.Attempts()[0].ok);
  EXPECT_TRUE(outbox.Attempts()[0].from_outbox);
}

// A failed run's message goes in through the run observer; an SMTP peer that
// is down, then up, takes it once, logged "delivered late" with the delay,
// also when the program restarted in between.
TEST_F(OutboxTest, MailPeerDownThenUpDeliversLateOnceAcrossARestart) {
  test::TempDir data;
  MailPlugins mail;
  mail.temp_folder = data.path();
  std::uint16_t port = 0;
  {
    test::SmtpSink probe;  // a port nobody listens on once it is stopped
    ASSERT_TRUE(probe.ok());
    port = probe.port();
  }
  mail.server = "127.0.0.1:" + std::to_string(port);
  const OutboxSettings settings = Settings(RealDisk(), data.path(), mail);

  RunReport report;
  report.id = "a";
  report.name = "Prices";
  report.time = start_;
  report.outcome = RunOutcome::kFailed;
  report.send = {"mail", "<to>me@example.org</to><subj>Prices</subj>"};
  report.send_tried = true;
  report.message = "The price fell to 12.";
  report.reason = "connection refused";
  {
    Outbox outbox(settings);
    outbox.RunEnded(report);
    ASSERT_EQ(outbox.size(), 1u);
    clock_.Set(start_ + kTicksPerMinute);
    EXPECT_EQ(outbox.RetryDue(), 0);  // still down
    ASSERT_EQ(outbox.Attempts().size(), 2u);
    EXPECT_FALSE(outbox.Attempts()[0].ok);
    EXPECT_FALSE(outbox.Attempts()[1].ok);
  }
  test::SmtpSink sink(port);
  ASSERT_TRUE(sink.ok());
  // After the restart the backoff goes on where it was: 5 minutes after the
  // first retry.
  Outbox outbox(settings);
  ASSERT_EQ(outbox.size(), 1u);
  clock_.Set(start_ + 5 * kTicksPerMinute);
  EXPECT_EQ(outbox.RetryDue(), 0);
  EXPECT_EQ(sink.messages(), 0);
  clock_.Set(start_ + 6 * kTicksPerMinute + 7 * kTicksPerSecond);
  EXPECT_EQ(outbox.RetryDue(), 1);
  EXPECT_EQ(outbox.RetryDue(), 0);
  EXPECT_EQ(sink.messages(), 1);
  EXPECT_NE(sink.Bodies().at(0).find("The price fell to 12."), std::string::npos);
  EXPECT_EQ(LinesWith(FormatMessage(msg::kOutboxDeliveredLate, "Prices", "a", "6 min 07 s")), 1);
  EXPECT_EQ(Outbox(settings).size(), 0u);  // nothing left to send after another restart
}

}  // namespace
}  // namespace vlm
