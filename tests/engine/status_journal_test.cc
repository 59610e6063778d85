/*
 * Tests StatusJournal, which takes status file writes as records in one journal file in the data
 * folder and later checkpoints them into the separate status files. SetUp writes an alert file for
 * each of the eight notifications, since the deletion test shows that a status whose alert file is
 * gone is not written back. Many tests run the writer in a forked child that ends with std::_Exit
 * to mimic a crash. The parent then opens a new StatusJournal or StatusJournalView to replay what
 * the journal holds. SentOf reads through ReadStatusFile, so it sees replayed statuses even before
 * they reach the files.
 */
#include "engine/status_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/alert_file.h"
#include "engine/journal_messages.h"
#include "engine/status_file.h"
#include "memory_disk.h"
#include "platform/messages.h"
#include "platform/unique_fd.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::MemoryDisk;
using test::TempDir;

constexpr int kAlerts = 8;

// Notification ids n0 to n7; alert and status paths are derived from them.
std::string Id(int i) { return "n" + std::to_string(i); }

// Every stored field depends on sent, so each batch differs byte for byte from the one before:
// sent 2 gives query second 2 and price_CHG 14.
AlertStatus StatusOf(int sent) {
  AlertStatus status;
  status.sent_number = sent;
  status.query_time = test::At(2026, 3, 1, 8, 0, sent % 60);
  status.historic_data = "<price_CHG>" + std::to_string(sent * 7) + "</price_CHG>";
  return status;
}

class StatusJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kAlerts; ++i) test::WriteWhole(AlertPath(i), "alert");
  }
  std::string AlertPath(int i) const { return AlertFilePath(dir_.path(), Id(i)); }
  std::string StatusPath(int i) const { return StatusFilePath(AlertPath(i)); }
  std::string JournalPath() const { return dir_.File(std::string(kStatusJournalName)); }

  // One record's worth of statuses, for notifications from `from` up to but not including `to`,
  // each holding the file bytes of StatusOf(sent); Batch(2, 0, 3) covers n0, n1 and n2.
  std::vector<JournalStatus> Batch(int sent, int from = 0, int to = kAlerts) const {
    std::vector<JournalStatus> batch;
    for (int i = from; i < to; ++i) {
      batch.push_back({StatusPath(i), Id(i), StatusFileBytes(StatusOf(sent))});
    }
    return batch;
  }

  // The sent number a status read sees (what loading would see); -1 when none.
  int SentOf(int i) const {
    AlertStatus status;
    // The -1 survives only when ReadStatusFile finds nothing, because a failed read leaves the
    // status unchanged.
    status.sent_number = -1;
    ReadStatusFile(RealDisk(), StatusPath(i), &status);
    return status.sent_number;
  }

  // Runs `work` in a child, which must end with std::_Exit (no clean-up, as
  // a kill would leave it).
  static void InChild(const std::function<void()>& work) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      work();
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child whose work failed exits non-zero, and that fails the assertion here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // A one-hour interval and no log; the tests call Checkpoint or close the journal to get the
  // files written.
  StatusJournalOptions Quiet() const { return {.interval = std::chrono::hours(1), .log = {}}; }

  TempDir dir_;
};

TEST_F(StatusJournalTest, RecordsReplayAfterACrashAndCheckpointIntoTheFiles) {
  InChild([&] {
    StatusJournal journal(RealDisk(), dir_.path(), Quiet());
    // Two records: all eight notifications at sent 1, then n0 to n2 at sent 2, which overrides the
    // first record for those three.
    const bool appended =
        journal.Append(Batch(1), nullptr) && journal.Append(Batch(2, 0, 3), nullptr);
    std::_Exit(appended ? 0 : 1);
  });
  // The child never checkpointed, so its statuses exist only in the journal.
  EXPECT_FALSE(std::filesystem::exists(StatusPath(0)));  // nothing written in yet
  {
    StatusJournal journal(RealDisk(), dir_.path(), Quiet());
    // Loading sees the replayed statuses before any checkpoint.
    for (int i = 0; i < kAlerts; ++i) EXPECT_EQ(SentOf(i), i < 3 ? 2 : 1) << i;
    // After a successful checkpoint the journal holds no statuses, and its file is truncated to
    // zero bytes.
    EXPECT_TRUE(journal.Checkpoint());
    EXPECT_EQ(journal.held_count(), 0u);
  }
  EXPECT_EQ(std::filesystem::file_size(JournalPath()), 0u);
  for (int i = 0; i < kAlerts; ++i) {
    // Each checkpointed file holds exactly the bytes StatusFileBytes gives for that notification's
    // latest status.
    EXPECT_EQ(test::ReadWhole(StatusPath(i)), StatusFileBytes(StatusOf(i < 3 ? 2 : 1))) << i;
  }
}

TEST_F(StatusJournalTest, CheckpointLeavesTheFilesAsDirectWritesDo) {
  TempDir direct;
  const AlertStatus status = StatusOf(5);
  // The same status written into a folder with no journal open gives the reference file.
  ASSERT_TRUE(WriteStatusFile(RealDisk(), direct.File("x.sts"), status, nullptr));
  {
    StatusJournal journal(RealDisk(), dir_.path(), Quiet());
    // A write through the status file module goes to the journal, not the file.
    ASSERT_TRUE(WriteStatusFile(RealDisk(), StatusPath(0), status, nullptr));
    EXPECT_FALSE(std::filesystem::exists(StatusPath(0)));
  }  // closing checkpoints
  EXPECT_EQ(test::ReadWhole(StatusPath(0)), test::ReadWhole(direct.File("x.sts")));
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(StatusPath(0).c_str(), &a), 0);
  ASSERT_EQ(::stat(direct.File("x.sts").c_str(), &b), 0);
  // The permission bits must match a direct write as well as the bytes.
  EXPECT_EQ(a.st_mode, b.st_mode);
}

TEST_F(StatusJournalTest, ACutOrDamagedLastRecordIsIgnoredAndCutOff) {
  // cuts_last is false when the damage lies after an intact last record, so n0 still replays at
  // sent 2.
  struct Case {
    const char* what;
    bool cuts_last;  // the last record itself is damaged
    std::function<void(std::string* journal, size_t first_batch)> damage;
  };
  const Case cases[] = {
      {"cut by one byte", true, [](std::string* j, size_t) { j->pop_back(); }},
      {"cut inside the header", true, [](std::string* j, size_t first) { j->resize(first + 4); }},
      {"flipped byte", true, [](std::string* j, size_t) { (*j)[j->size() - 3] ^= 0x5A; }},
      {"zeros after", false, [](std::string* j, size_t) { j->append(300, '\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(JournalPath());
    for (int i = 0; i < kAlerts; ++i) std::filesystem::remove(StatusPath(i));
    InChild([&] {
      StatusJournal journal(RealDisk(), dir_.path(), Quiet());
      journal.Append(Batch(1), nullptr);
      journal.Append(Batch(2, 0, 1), nullptr);  // the last record, one status
      std::_Exit(0);
    });
    {
      std::string whole = test::ReadWhole(JournalPath());
      // header, kind, file name and label with their lengths, the bytes
      const size_t last = 8 + 1 + 4 + AlertFileName(Id(0)).size() + 4 + 4 + Id(0).size() +
                          StatusFileBytes(StatusOf(2)).size();
      // first_batch is the offset where the last record starts; cutting to first + 4 leaves only
      // half of its 8-byte header.
      const size_t first_batch = whole.size() - last;
      c.damage(&whole, first_batch);
      test::WriteWhole(JournalPath(), whole);
      StatusJournal journal(RealDisk(), dir_.path(), Quiet());
      // A damaged last record drops only n0's second status, so n0 reads sent 1; zeros after an
      // intact record drop nothing.
      EXPECT_EQ(SentOf(0), c.cuts_last ? 1 : 2);
      EXPECT_EQ(SentOf(1), 1);
      // What follows the damage is gone before anything is appended after it.
      EXPECT_LT(std::filesystem::file_size(JournalPath()), whole.size());
      // The view opened below must replay this record, so n1 reads sent 3 only if it was kept.
      journal.Append(Batch(3, 1, 2), nullptr);
    }
    // Opening a view replays the journal, so SentOf sees n1's newest status.
    StatusJournalView view(RealDisk(), dir_.path());
    EXPECT_EQ(SentOf(1), 3);
  }
}

TEST_F(StatusJournalTest, AFailedCheckpointKeepsTheJournalAndSaysSoOnce) {
  // The journal runs on a MemoryDisk so that writes to one status path can be made to fail; the
  // journal file lands on the same disk.
  MemoryDisk disk;
  disk.Put(AlertPath(0), "alert");
  std::vector<std::string> lines;
  StatusJournalOptions options = Quiet();
  options.log = [&](const std::string& line) { lines.push_back(line); };
  StatusJournal journal(disk, dir_.path(), options);
  ASSERT_TRUE(journal.Append(Batch(4, 0, 1), nullptr));
  disk.FailAlways(MemoryDisk::Op::kWrite, StatusPath(0), "Read-only file system");
  // Two failures in a row log only one line: the checkpoint-failed message formatted with 1 and
  // the disk's error text.
  EXPECT_FALSE(journal.Checkpoint());
  EXPECT_FALSE(journal.Checkpoint());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], FormatMessage(msg::kJournalCheckpointFailed, 1, "Read-only file system"));
  EXPECT_FALSE(disk.Has(StatusPath(0)));
  EXPECT_GT(disk.Contents(JournalPath()).size(), 0u);
  // Nothing is lost: the status file was not written, the journal still has bytes, and one status
  // is still held.
  EXPECT_EQ(journal.held_count(), 1u);

  // Once writes work again, the next checkpoint succeeds, logs the recovery message and empties
  // the journal.
  disk.Heal();
  EXPECT_TRUE(journal.Checkpoint());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], Message(msg::kJournalCheckpointWorks));
  EXPECT_EQ(disk.Contents(StatusPath(0)), StatusFileBytes(StatusOf(4)));
  EXPECT_EQ(disk.Contents(JournalPath()), "");
}

TEST_F(StatusJournalTest, ADeletedNotificationsStatusIsNeverWrittenBack) {
  InChild([&] {
    StatusJournal journal(RealDisk(), dir_.path(), Quiet());
    journal.Append(Batch(1, 0, 2), nullptr);
    journal.Forget({StatusPath(0)});  // deleted, its files removed next
    std::filesystem::remove(AlertPath(0));
    std::filesystem::remove(AlertPath(1));  // removed by a crash before its forget
    std::_Exit(0);
  });
  {
    StatusJournal journal(RealDisk(), dir_.path(), Quiet());
    // After replay, n0's status cannot be read at all, even though a record for it sits in the
    // journal.
    EXPECT_EQ(SentOf(0), -1);
    EXPECT_TRUE(journal.Checkpoint());
  }
  EXPECT_FALSE(std::filesystem::exists(StatusPath(0)));
  // Neither status is written back: n0 because it was forgotten, and n1 because its alert file is
  // gone even without a forget.
  EXPECT_FALSE(std::filesystem::exists(StatusPath(1)));
}

// A child appends numbered batches and reports each once Append returns; it
// is killed at a random moment, often inside a write or a checkpoint. Every
// reported status must be read back, from the journal or from its file.
TEST_F(StatusJournalTest, KilledMidBatchLosesNoReportedStatus) {
  // The fixed seed keeps the kill delays the same from run to run.
  std::mt19937 random(23);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0;
  int reported = 0;
  // The loop runs at most 40 rounds or about four seconds, whichever ends first.
  while (std::chrono::steady_clock::now() < until && rounds < 40) {
    ++rounds;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    // Each child starts numbering after the last number reported so far, so the numbers keep
    // rising across rounds.
    const int base = reported;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Checkpoints often, so that kills land inside them too.
      StatusJournal journal(
          RealDisk(), dir_.path(),
          {.interval = std::chrono::milliseconds(5), .size_limit = 4096, .log = {}});
      // A number reaches the pipe only after Append returned true, so every number the parent
      // reads is a batch the journal accepted.
      for (int sent = base + 1;; ++sent) {
        if (!journal.Append(Batch(sent), nullptr)) std::_Exit(1);
        if (::write(write_end.get(), &sent, sizeof sent) != sizeof sent) std::_Exit(1);
      }
    }
    // Closing the parent's copy of the write end lets the read loop below end at end of file once
    // the child is dead.
    write_end = UniqueFd();
    // The kill comes after 0 to just under 30 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    int sent = 0;
    while (::read(read_end.get(), &sent, sizeof sent) == sizeof sent) reported = sent;
    // Reopening replays; every notification has at least the last reported.
    StatusJournalView view(RealDisk(), dir_.path());
    // The check is >= rather than ==, because the child may have appended further batches that it
    // never got to report.
    for (int i = 0; i < kAlerts; ++i) ASSERT_GE(SentOf(i), reported) << "round " << rounds;
  }
  // reported must grow by more than one per round on average, which shows the children got batches
  // through.
  EXPECT_GT(reported, rounds);  // the children did get batches through
  StatusJournal journal(RealDisk(), dir_.path(), Quiet());
  // A last checkpoint moves everything into the files, which are then read directly.
  ASSERT_TRUE(journal.Checkpoint());
  for (int i = 0; i < kAlerts; ++i) {
    AlertStatus status;
    ASSERT_TRUE(ReadStatusFile(RealDisk(), StatusPath(i), &status));
    EXPECT_GE(status.sent_number, reported);
  }
}

}  // namespace
}  // namespace vlm
