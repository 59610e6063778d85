// The feed of alerts sent: only sent alerts, the newest 200, kept in a file
// of its own that survives a restart and a damaged copy.
#include "usecases/sent_feed.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"

namespace vlm {
namespace {

RunReport Report(int n, RunOutcome outcome = RunOutcome::kSent) {
  RunReport report;
  report.id = "id" + std::to_string(n);
  report.name = "Name " + std::to_string(n);
  report.time = 1000 + n;
  report.outcome = outcome;
  report.message = "message " + std::to_string(n);
  return report;
}

TEST(FeedStore, KeepsTheNewestSentAlertsAcrossRestarts) {
  test::TempDir dir;
  {
    SentFeed feed(RealDisk(), dir.path());
    // Runs end on several workers at once.
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&feed, w] {
        for (int i = 0; i < 60; ++i) feed.RunEnded(Report(w * 60 + i));
      });
    }
    for (std::thread& worker : workers) worker.join();
    feed.RunEnded(Report(1000, RunOutcome::kNotSent));
    feed.RunEnded(Report(1001, RunOutcome::kFailed));
    RunReport last = Report(999);
    last.message = std::string(kFeedMessageBytes - 1, 'x') + "\xC3\xA9 tail";
    feed.RunEnded(last);
    const std::vector<FeedEntry> entries = feed.Entries();
    ASSERT_EQ(entries.size(), kFeedEntries);
    EXPECT_EQ(entries[0].id, "id999");
    // Cut at a character, not inside one.
    EXPECT_EQ(entries[0].message, std::string(kFeedMessageBytes - 1, 'x'));
  }  // the destructor writes what is pending
  SentFeed again(RealDisk(), dir.path());
  const std::vector<FeedEntry> entries = again.Entries();
  ASSERT_EQ(entries.size(), kFeedEntries);
  EXPECT_EQ(entries[0].id, "id999");
  EXPECT_EQ(entries[0].time, 1999);
  for (const FeedEntry& entry : entries) EXPECT_NE(entry.id, "id1000");
}

TEST(FeedStore, ADamagedFileStartsAnEmptyFeedAndIsReplaced) {
  test::TempDir dir;
  for (const char* damaged : {"{\"entries\": [", "[]", "{\"entries\": [{\"id\": 5}]}", ""}) {
    test::WriteWhole(SentFeedPath(dir.path()), damaged);
    SentFeed feed(RealDisk(), dir.path());
    EXPECT_TRUE(feed.Entries().empty()) << damaged;
    feed.RunEnded(Report(1));
    std::string error;
    ASSERT_TRUE(feed.Flush(&error)) << error;
    SentFeed reread(RealDisk(), dir.path());
    ASSERT_EQ(reread.Entries().size(), 1u) << damaged;
  }
}

TEST(FeedStore, AFailedWriteIsToldAndTriedAgain) {
  test::TempDir dir;
  const std::string missing = dir.File("gone");  // no such folder: every write fails
  SentFeed feed(RealDisk(), missing);
  feed.RunEnded(Report(1));
  std::string error;
  EXPECT_FALSE(feed.Flush(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(feed.LastError(), error);
  std::string made;
  ASSERT_TRUE(RealDisk().MakeDirs(missing, &made)) << made;
  feed.RunEnded(Report(2));
  ASSERT_TRUE(feed.Flush(&error)) << error;
  EXPECT_TRUE(feed.LastError().empty());
}

}  // namespace
}  // namespace vlm
