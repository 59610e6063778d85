/*
 * Tests three logging helpers against a fixed clock: AppendEntry builds stamped entries in a
 * string, WriteRunLog appends whole runs to a per-day file, and ActivityLog buffers entries and
 * writes them to a per-day file in batches. The batching tests count characters against the
 * 22-character stamp to find the exact point where the buffer is written. CleanLogs is tested by
 * backdating file times with SetAge and checking which files survive and what count comes back.
 */
#include "engine/activity_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "test_support.h"

namespace vlm {
namespace {

using test::At;
using test::ReadWhole;

constexpr char kRule[] = "\r\n_________________________\r\n\r\n\r\n";

TEST(RunLog, EntriesCarryTheCurrentTimeAndEmptyStepsAddNothing) {
  test::FixedClock clock(At(2024, 7, 3, 9, 5, 7));
  std::string log;
  AppendEntry(&log, "");
  EXPECT_EQ(log, "");
  // This step already ends in CR LF and still gets another one, so its entry ends with a blank
  // line.
  AppendEntry(&log, "-Getting the information-\r\n");
  AppendEntry(&log, "done");
  EXPECT_EQ(log,
            "[07/03/2024 09:05:07] -Getting the information-\r\n\r\n"
            "[07/03/2024 09:05:07] done\r\n");
}

TEST(RunLog, FileOfTheDayHasATwoDigitMonthAndAPlainDay) {
  struct Case {
    TimeStamp day;
    const char* name;
  };
  // The file name is the prefix, the month in two digits, the day without a leading zero, then
  // .log: month 07 and day 3 give X073, month 11 and day 12 give X1112.
  const Case cases[] = {
      {At(2024, 7, 3, 12), "X073.log"},
      {At(2024, 11, 12, 12), "X1112.log"},
  };
  for (const Case& c : cases) {
    test::TempDir logs;
    test::FixedClock clock(c.day);
    std::string error;
    ASSERT_TRUE(WriteRunLog(RealDisk(), logs.path(), "X", "first run", &error)) << error;
    // The second run is appended after the first, and each run is followed by kRule.
    ASSERT_TRUE(WriteRunLog(RealDisk(), logs.path(), "X", "second run", &error)) << error;
    EXPECT_EQ(ReadWhole(logs.File(c.name)), std::string("first run") + kRule + "second run" + kRule)
        << c.name;
  }
}

TEST(RunLog, MissingFolderIsAFailure) {
  test::TempDir logs;
  std::string error;
  // The folder "gone" is never created, so the write must fail and fill in the error.
  EXPECT_FALSE(WriteRunLog(RealDisk(), logs.File("gone"), "X", "run", &error));
  EXPECT_FALSE(error.empty());
}

TEST(ActivityLog, BufferIsWrittenOncePastTwoThousandCharactersAndAtTheEnd) {
  test::TempDir logs;
  test::FixedClock clock(At(2024, 7, 3, 10, 0, 0));
  const std::string file = logs.File("alert_07032024.log");
  const std::string entry_text(100, 'a');
  // Each entry is the 22-character stamp, the text and CR LF: 124 characters.
  const std::string entry = "[07/03/2024 10:00:00] " + entry_text + "\r\n";
  {
    ActivityLog log(RealDisk(), logs.path());
    for (int i = 0; i < 16; ++i) log.Log(entry_text);  // 1,984 characters
    // Sixteen entries stay at or under 2,000 characters, so nothing has reached the disk yet.
    EXPECT_FALSE(std::filesystem::exists(file));
    // This entry pushes the buffer past 2,000 characters, so all seventeen entries are written in
    // one go.
    log.Log(entry_text);  // 2,108
    std::string expected;
    for (int i = 0; i < 17; ++i) expected += entry;
    EXPECT_EQ(ReadWhole(file), expected);

    // One short entry is below the threshold again, so it stays buffered and the file is
    // unchanged.
    log.Log("after the batch");
    EXPECT_EQ(ReadWhole(file), expected);
  }
  // Leaving the scope writes the entry still in the buffer after the seventeen already on disk.
  EXPECT_EQ(ReadWhole(file).substr(17 * entry.size()), "[07/03/2024 10:00:00] after the batch\r\n");
}

TEST(ActivityLog, BufferIsKeptWhileTheFileCannotBeWritten) {
  test::TempDir base;
  test::FixedClock clock(At(2024, 7, 3, 10, 0, 0));
  const std::string folder = base.File("log");  // not there yet
  ActivityLog log(RealDisk(), folder);
  // The forced write fails because the folder is missing, and the entry stays in the buffer.
  log.Log("one", true);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // Once the folder exists, the next forced write carries both buffered entries.
  log.Log("two", true);
  EXPECT_EQ(ReadWhole(folder + "/alert_07032024.log"),
            "[07/03/2024 10:00:00] one\r\n[07/03/2024 10:00:00] two\r\n");
  // A flush with nothing buffered writes nothing.
  log.Log("", true);
  // 54 is two entries of 27 characters each: the 22-character stamp, three letters and CR LF.
  EXPECT_EQ(ReadWhole(folder + "/alert_07032024.log").size(), 54u);
}

// Sets both the access and modification times to now minus age, in whole seconds, so CleanLogs
// sees the file as that old.
void SetAge(const std::string& path, std::chrono::hours age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto since_epoch = when.time_since_epoch();
  timespec times[2];
  times[0].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(CleanLogs, DeletesLogFilesOlderThanTheSetDays) {
  test::TempDir logs;
  const std::string fresh = logs.File("X073.log");
  const std::string old = logs.File("alert_06292024.log");
  const std::string other = logs.File("notes.txt");
  for (const std::string& path : {fresh, old, other}) test::WriteWhole(path, "x");
  SetAge(fresh, std::chrono::hours(48));
  SetAge(old, std::chrono::hours(96));
  SetAge(other, std::chrono::hours(96));

  // With 3 days, or 72 hours, the 48-hour file is kept and the 96-hour .log file goes. notes.txt
  // is just as old but stays, because only .log files are removed. The result is the number
  // deleted.
  EXPECT_EQ(CleanLogs(RealDisk(), logs.path(), 3), 1);
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(CleanLogs, StopsWhenAskedTo) {
  test::TempDir logs;
  const std::string old = logs.File("a.log");
  test::WriteWhole(old, "x");
  SetAge(old, std::chrono::hours(96));
  std::stop_source stop;
  // The stop is requested before the call, so the old file is not deleted and the count is 0.
  stop.request_stop();
  EXPECT_EQ(CleanLogs(RealDisk(), logs.path(), 3, stop.get_token()), 0);
  EXPECT_TRUE(std::filesystem::exists(old));
}

}  // namespace
}  // namespace vlm
