// The history as the engine keeps it: real runs of a web page served on
// 127.0.0.1, the database's faults (unwritable, damaged) that must never
// stop alerting, and a writer killed in the middle of a batch.
#include "history/history_recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builtin/builtin_conditions.h"
#include "builtin/builtin_table.h"
#include "engine/engine.h"
#include "history/history_messages.h"
#include "history/line_diff.h"
#include "http_test_server.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;

// Format key put into each record's format, with an empty configuration.
constexpr char kNoneFormatKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";

// The page the server shows now; tests change it between runs.
class Page {
 public:
  // Called on the test thread while server worker threads may be inside Answer, so both take
  // lock_.
  void Set(std::string body) {
    std::lock_guard<std::mutex> guard(lock_);
    body_ = std::move(body);
  }
  // Runs on a server worker thread and copies the current body under the lock. The other response
  // fields keep their defaults: status 200, no delay, no stall.
  test::CannedResponse Answer(const test::ReceivedRequest&) {
    std::lock_guard<std::mutex> guard(lock_);
    test::CannedResponse response;
    response.body = body_;
    return response;
  }

 private:
  std::mutex lock_;
  std::string body_;
};

// Only the price and note lines vary between calls. PricePage(10, "first") and PricePage(20,
// "second") differ in exactly two lines, which the diff checks below rely on.
std::string PricePage(int price, const std::string& note) {
  return "<html>\n<h1>Shop</h1>\n<price>" + std::to_string(price) + "</price>\n<p>" + note +
         "</p>\n<footer>same</footer>\n</html>\n";
}

// Member order matters: dir_ is declared before registry_, which is built from dir_.path(). The
// server's handler reads page_ at request time, so Set between runs changes what the next run
// fetches.
class HistoryRecorderTest : public ::testing::Test {
 protected:
  // Builds a record that watches the server's /shop page under a kConditionChanged test on the tag
  // "price". It uses the none sender for sending and for fail notices, and a schedule window
  // around the test runs.
  AlertRecord Record(const std::string& id) {
    AlertRecord r;
    r.id = id;
    r.name = "Price " + id;
    UrlSourceConfig config;
    config.url = server_.Url("/shop");
    r.information_source = {kWebPageSourceKey, WriteUrlSourceConfig(config)};
    r.format = {kNoneFormatKey, ""};
    r.send = {kNoneSenderKey, ""};
    r.fail_notice_config = {kNoneSenderKey, ""};
    r.tests = {Condition{kConditionChanged, "price", "", "", false}};
    r.schedule.start = test::At(2024, 1, 1, 8, 0, 0);
    r.schedule.end = test::At(2099, 1, 1, 8, 0, 0);
    return r;
  }
  EngineSettings Settings() {
    EngineSettings settings;
    // The data and temp folders share one directory with the recorder's data_folder, so the engine
    // and the recorder use the same place.
    settings.data_folder = data_.path();
    settings.log_folder = logs_.path();
    settings.temp_folder = data_.path();
    settings.conditions = BuiltinConditions();
    return settings;
  }
  HistorySettings Recording() {
    HistorySettings settings;
    settings.data_folder = data_.path();
    settings.batch_wait = 10ms;
    // logged_ is guarded by log_lock_ because the recorder may call the log from another thread;
    // Logged returns a copy taken under the same lock.
    settings.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(log_lock_);
      logged_.push_back(line);
    };
    return settings;
  }
  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> guard(log_lock_);
    return logged_;
  }
  // Runs the record once through a real engine; its outcome.
  RunOutcome RunOnce(AlertRecord* record, const std::shared_ptr<HistoryRecorder>& recorder) {
    // A new engine for each run, so only the status carried in the record links one run to the
    // next.
    Engine engine(registry_, RealDisk(), Settings());
    engine.AddRunObserver(recorder);
    const std::vector<RunResult> results = engine.RunNow(std::vector<AlertRecord>{*record});
    // The status is copied back so that the next call starts from what this run left.
    record->status = results.at(0).status;
    return results.at(0).outcome;
  }

  test::TempDir dir_;
  test::TempDir data_;
  test::TempDir logs_;
  Page page_;
  test::HttpTestServer server_{[this](const test::ReceivedRequest& r) { return page_.Answer(r); }};
  PluginRegistry registry_{dir_.path(), BuiltinModule(VELMORANT_BINARY)};
  std::mutex log_lock_;
  std::vector<std::string> logged_;
};

TEST_F(HistoryRecorderTest, PageChangingThreeTimesGivesThreeVersionsAndTheDiffShowsTheChange) {
  registry_.Load();
  auto recorder = std::make_shared<HistoryRecorder>(Recording());
  AlertRecord record = Record("shop-1");
  // The fourth page repeats the third, so that run should send nothing and store no version: four
  // runs, three versions.
  const std::vector<std::pair<int, std::string>> pages = {
      {10, "first"}, {20, "second"}, {30, "third"}, {30, "third"}};
  std::vector<RunOutcome> outcomes;
  for (const auto& [price, note] : pages) {
    page_.Set(PricePage(price, note));
    outcomes.push_back(RunOnce(&record, recorder));
  }
  // Waits for the queued runs to be written before the database is opened for reading.
  ASSERT_TRUE(recorder->Flush(10s));
  EXPECT_EQ(outcomes, (std::vector<RunOutcome>{RunOutcome::kSent, RunOutcome::kSent,
                                               RunOutcome::kSent, RunOutcome::kNotSent}));

  HistoryDb reader;
  std::string error;
  ASSERT_TRUE(reader.Open(recorder->path(), HistoryDb::Mode::kRead, &error)) << error;
  std::vector<HistoryRun> runs;
  std::vector<HistoryVersion> versions;
  std::vector<HistoryValue> values;
  ASSERT_TRUE(reader.Runs("shop-1", &runs, &error) &&
              reader.Versions("shop-1", &versions, &error) &&
              reader.Values("shop-1", &values, &error))
      << error;
  ASSERT_EQ(runs.size(), 4u);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_NE(runs[2].size, -1);
  EXPECT_EQ(runs[3].size, -1);  // the unchanged fourth run stored nothing
  EXPECT_EQ(runs[3].outcome, RunOutcome::kNotSent);
  // The picked prices, in the order of the runs, as numbers.
  std::vector<double> prices;
  // One price value is expected per run, in run order; a missing number becomes -1 so it shows up
  // in the comparison.
  for (const HistoryValue& v : values) {
    EXPECT_EQ(v.tag, "price");
    prices.push_back(v.number.value_or(-1));
  }
  EXPECT_EQ(prices, (std::vector<double>{10, 20, 30, 30}));
  // Run times must never go backwards across the four runs.
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_LE(runs[i - 1].time, runs[i].time);

  std::string first, second;
  ASSERT_TRUE(reader.VersionData("shop-1", versions[0].id, &first, &error));
  ASSERT_TRUE(reader.VersionData("shop-1", versions[1].id, &second, &error));
  EXPECT_EQ(first, PricePage(10, "first"));
  // Between the first two versions only the price and note lines differ. The removed pair comes
  // before the added pair, giving four entries.
  const std::vector<DiffLine> changed = ChangedLines(first, second);
  ASSERT_EQ(changed.size(), 4u);
  EXPECT_EQ(changed[0].text, "<price>10</price>");
  EXPECT_EQ(changed[1].text, "<p>first</p>");
  EXPECT_EQ(changed[2].text, "<price>20</price>");
  EXPECT_EQ(changed[3].text, "<p>second</p>");
  EXPECT_EQ(changed[0].kind, DiffLine::Kind::kRemoved);
  EXPECT_EQ(changed[2].kind, DiffLine::Kind::kAdded);
  // Successful recording writes no log line.
  EXPECT_TRUE(Logged().empty());
}

TEST_F(HistoryRecorderTest, UnwritableDatabaseKeepsTheEngineAlerting) {
  registry_.Load();
  const std::string db = HistoryDbPath(data_.path());
  // A folder where the database should be refuses it even to root; a
  // read-only data folder refuses it to everyone else.
  const bool root = ::geteuid() == 0;
  if (root) {
    std::filesystem::create_directory(db);
  } else {
    ::chmod(data_.path().c_str(), 0555);
  }
  {
    // Scoped so the recorder is destroyed before the folder mode is restored and the log is read.
    auto recorder = std::make_shared<HistoryRecorder>(Recording());
    AlertRecord record = Record("shop-2");
    for (int price : {1, 2, 3}) {
      page_.Set(PricePage(price, "x"));
      // Alerting must go on: every run is still sent although nothing can be recorded.
      EXPECT_EQ(RunOnce(&record, recorder), RunOutcome::kSent);
      // Flush is expected to succeed even though writing failed; the failure shows up in
      // LastFailure instead.
      ASSERT_TRUE(recorder->Flush(10s));
    }
    EXPECT_FALSE(recorder->LastFailure().empty());
  }
  ::chmod(data_.path().c_str(), 0755);
  // Once an hour at most, whatever the failures.
  const std::vector<std::string> logged = Logged();
  // Three failing batches in a row give exactly one log line, and that line must name the database
  // path.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("History: cannot record runs in " + db), std::string::npos) << logged[0];
}

TEST_F(HistoryRecorderTest, DamagedDatabaseIsMovedAsideAndANewOneStarted) {
  const std::string db = HistoryDbPath(data_.path());
  // 20000 bytes that are not a database, placed where the recorder expects one.
  const std::string junk(20000, 'j');
  test::WriteWhole(db, junk);
  {
    HistoryRecorder recorder(Recording());
    RunReport report;
    report.id = "a";
    report.gathered = true;
    report.data = "page";
    // One gathered run with data is enough to make the recorder open the database.
    recorder.RunEnded(report);
    ASSERT_TRUE(recorder.Flush(10s));
  }
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(data_.path())) {
    const std::string name = entry.path().filename();
    // The moved file keeps the database file name followed by a corrupt- suffix.
    if (name.starts_with("history.sqlite.corrupt-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::ReadWhole(aside[0]), junk);  // kept as it was, never emptied
  HistoryDb reader;
  std::string error;
  std::vector<HistoryRun> runs;
  ASSERT_TRUE(reader.Open(db, HistoryDb::Mode::kRead, &error)) << error;
  ASSERT_TRUE(reader.Runs("a", &runs, &error));
  // The new database holds only the run reported after the move.
  EXPECT_EQ(runs.size(), 1u);
  const std::vector<std::string> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  // The single log line names where the damaged file went.
  EXPECT_NE(logged[0].find(aside[0]), std::string::npos);
}

TEST_F(HistoryRecorderTest, HistoryOffRecordsNothing) {
  HistorySettings settings = Recording();
  // keep_versions of 0 turns history off: Flush still succeeds and no database file is created.
  settings.retention.keep_versions = 0;
  HistoryRecorder recorder(settings);
  RunReport report;
  report.id = "a";
  report.gathered = true;
  recorder.RunEnded(report);
  EXPECT_TRUE(recorder.Flush(1s));
  EXPECT_FALSE(std::filesystem::exists(HistoryDbPath(data_.path())));
}

// A child records batches of 20 runs, telling the parent after each one is
// written; the parent kills it while it writes more. Every version of the
// batches it was told about must be in a database that opens. (Its name
// keeps it out of the ThreadSanitizer run, which cannot follow a child that
// starts threads after a fork.)
TEST(KilledHistoryWriterTest, LeavesEveryEarlierBatch) {
  test::TempDir data_;
  int pipe_fds[2];
  // The pipe carries the number of finished batches from the child to the parent.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::alarm(30);  // bounded, whatever happens to the parent
    HistorySettings settings;
    settings.data_folder = data_.path();
    settings.batch_wait = 1ms;
    // The recorder is made only in the child, after the fork.
    HistoryRecorder recorder(settings);
    // Loops until the parent kills the child or the alarm ends it.
    for (int batch = 0;; ++batch) {
      for (int i = 0; i < 20; ++i) {
        RunReport report;
        report.id = "k";
        report.gathered = true;
        // Run numbers are batch * 100 + i, so batch 2, run 5 gets 205.
        report.time = batch * 100 + i;
        // 2000 copies of a letter picked by i, then the run number: batch 1 with i = 3 gives 2000
        // 'd' followed by "103".
        report.data = std::string(2000, 'a' + i) + std::to_string(batch * 100 + i);
        recorder.RunEnded(report);
      }
      // The count is sent only after Flush succeeds, so every batch announced to the parent was
      // written. Exit codes 2 and 3 mark a failed flush and a failed pipe write.
      if (!recorder.Flush(10s)) ::_exit(2);
      const int done = batch + 1;
      if (::write(pipe_fds[1], &done, sizeof done) != sizeof done) ::_exit(3);
    }
  }
  ::close(pipe_fds[1]);
  int written = 0, read_one = 0;
  // Keeps the latest count until at least 5 batches are announced or the pipe stops delivering
  // whole ints.
  while (written < 5 && ::read(pipe_fds[0], &read_one, sizeof read_one) == sizeof read_one) {
    written = read_one;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  // The child must have died from the signal, not exited through one of its failure codes.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(written, 5);

  HistoryDb db;
  std::string error;
  ASSERT_TRUE(db.Open(HistoryDbPath(data_.path()), HistoryDb::Mode::kWrite, &error)) << error;
  std::vector<HistoryVersion> versions;
  ASSERT_TRUE(db.Versions("k", &versions, &error)) << error;
  // Each announced batch gives 20 versions; more may have been written before the kill.
  ASSERT_GE(versions.size(), static_cast<size_t>(written) * 20);
  for (int i = 0; i < written * 20; ++i) {
    std::string data;
    ASSERT_TRUE(db.VersionData("k", versions[i].id, &data, &error)) << i << error;
    // Version i maps back to batch i / 20 and run i % 20: version 25 is batch 1, run 5, number
    // 105.
    const int run = (i / 20) * 100 + i % 20;
    EXPECT_TRUE(data == std::string(2000, 'a' + i % 20) + std::to_string(run)) << "version " << i;
  }
}

}  // namespace
}  // namespace vlm
