// The history database on its own: versions kept once, any bytes, picked
// values, retention, forgetting, and the command line's text forms.
#include "history/history_db.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "history/history_text.h"
#include "test_support.h"

namespace vlm {
namespace {

// Builds a sent run for id at time, with the page data and optional picked values.
HistoryEntry Entry(const std::string& id, TimeStamp time, std::string data,
                   std::vector<PickedValue> values = {}) {
  HistoryEntry e;
  e.id = id;
  e.time = time;
  e.outcome = RunOutcome::kSent;
  e.data = std::move(data);
  e.values = std::move(values);
  return e;
}

// Bytes zstd cannot shrink, so that sizes on disk are what the test says.
std::string Noise(size_t size, unsigned seed) {
  // Each seed gives different bytes, so the five versions are all distinct and each one is stored.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class HistoryDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // One writer stays open for the whole test, and readers are opened separately for each query.
    ASSERT_TRUE(writer_.Open(path_, HistoryDb::Mode::kWrite, &error)) << error;
  }
  // A fresh reader for each query, so the result reflects what the writer has recorded so far.
  std::vector<HistoryVersion> VersionsOf(const std::string& id) {
    HistoryDb reader;
    std::string error;
    std::vector<HistoryVersion> versions;
    EXPECT_TRUE(reader.Open(path_, HistoryDb::Mode::kRead, &error)) << error;
    EXPECT_TRUE(reader.Versions(id, &versions, &error)) << error;
    return versions;
  }
  std::vector<HistoryRun> RunsOf(const std::string& id) {
    HistoryDb reader;
    std::string error;
    std::vector<HistoryRun> runs;
    EXPECT_TRUE(reader.Open(path_, HistoryDb::Mode::kRead, &error)) << error;
    EXPECT_TRUE(reader.Runs(id, &runs, &error)) << error;
    return runs;
  }

  test::TempDir dir_;
  const std::string path_ = HistoryDbPath(dir_.path());
  HistoryDb writer_;
};

TEST(HistoryNumberTest, ReadsWhatLooksLikeANumber) {
  const struct {
    const char* text;
    std::optional<double> number;
  } cases[] = {
      {"42", 42},
      {" 3.50 ", 3.5},
      {"$1,299.99", 1299.99},
      {"-7", -7},
      {"12 %", 12},
      {"\xE2\x82\xAC"
       "9",
       9},
      {".5", 0.5},
      {"1,23", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e999", std::nullopt},
      {"1,234,567", 1234567},
  };
  // Currency signs, thousands separators, spaces and a trailing percent are ignored. Commas not in
  // groups of three (1,23), trailing letters, a lone sign, two points and an overflowing exponent
  // give no number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadsAsNumber(c.text), c.number);
  }
}

TEST_F(HistoryDbTest, KeepsDataOnlyWhenItChangesWhateverItsBytes) {
  const std::string binary("a\0b\xff\xfe\r\nline", 10);
  std::string error;
  // a's first two entries carry identical binary data, so only one version is kept for them; b
  // gets its own.
  ASSERT_TRUE(writer_.Record({Entry("a", 1, binary, {{"price", "$1,000"}, {"name", "x"}}),
                              Entry("a", 2, binary), Entry("b", 3, "other")},
                             &error))
      << error;
  HistoryEntry with_message = Entry("a", 4, "changed");
  with_message.message = "the alert";
  ASSERT_TRUE(writer_.Record({with_message}, &error)) << error;

  const std::vector<HistoryRun> runs = RunsOf("a");
  ASSERT_EQ(runs.size(), 3u);
  // A run's size is the byte count of the data it stored, or -1 when the data matched the previous
  // version; "changed" is 7 bytes.
  EXPECT_EQ(runs[0].size, static_cast<std::int64_t>(binary.size()));
  EXPECT_EQ(runs[1].size, -1);  // unchanged: nothing stored
  EXPECT_EQ(runs[2].size, 7);
  EXPECT_FALSE(runs[0].has_message);
  EXPECT_TRUE(runs[2].has_message);
  const std::vector<HistoryVersion> versions = VersionsOf("a");
  // a has two versions: the binary page and "changed".
  ASSERT_EQ(versions.size(), 2u);

  HistoryDb reader;
  ASSERT_TRUE(reader.Open(path_, HistoryDb::Mode::kRead, &error));
  std::string data;
  ASSERT_TRUE(reader.VersionData("a", versions[0].id, &data, &error)) << error;
  EXPECT_EQ(data, binary);
  // A version id is accepted only together with the notification it belongs to.
  EXPECT_FALSE(reader.VersionData("b", versions[0].id, &data, &error));  // not b's
  ASSERT_TRUE(reader.LastData("a", &data, &error));
  EXPECT_EQ(data, "changed");
  std::vector<HistoryValue> values;
  ASSERT_TRUE(reader.Values("a", &values, &error));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].tag, "price");
  EXPECT_EQ(values[0].number, 1000);
  // "$1,000" reads as 1000, and "x" has no number.
  EXPECT_EQ(values[1].number, std::nullopt);
  std::map<std::string, TimeStamp> changes;
  ASSERT_TRUE(ReadLastChanges(dir_.path(), &changes, &error)) << error;
  // a's last change is 4, the run that stored "changed"; b's is 3.
  EXPECT_EQ(changes, (std::map<std::string, TimeStamp>{{"a", 4}, {"b", 3}}));

  // A new writer (a restart) still knows the newest version.
  HistoryDb again;
  ASSERT_TRUE(again.Open(path_, HistoryDb::Mode::kWrite, &error));
  ASSERT_TRUE(again.Record({Entry("a", 5, "changed")}, &error));
  // The repeated "changed" at time 5 adds no version.
  EXPECT_EQ(VersionsOf("a").size(), 2u);
}

TEST_F(HistoryDbTest, MissingFileReadsAsEmptyAndGarbageAsDamaged) {
  HistoryDb reader;
  std::string error;
  std::vector<HistoryRun> runs;
  // A missing database file opens for reading and simply has no runs.
  ASSERT_TRUE(reader.Open(dir_.File("none.sqlite"), HistoryDb::Mode::kRead, &error));
  EXPECT_TRUE(reader.Runs("a", &runs, &error));
  EXPECT_TRUE(runs.empty());

  test::WriteWhole(dir_.File("junk.sqlite"), std::string(8192, 'x'));
  HistoryDb junk;
  // A file of 8192 'x' bytes fails to open for writing, and fault() reports it as damaged.
  EXPECT_FALSE(junk.Open(dir_.File("junk.sqlite"), HistoryDb::Mode::kWrite, &error));
  EXPECT_EQ(junk.fault(), HistoryDb::Fault::kDamaged) << error;
}

TEST_F(HistoryDbTest, RetentionDropsTheOldestFirst) {
  const TimeStamp day = kTicksPerDay;
  const TimeStamp now = 1000 * day;
  struct Case {
    const char* name;
    HistoryRetention retention;
    size_t a_left, b_left;
  };
  // "a": five versions of 400 KB a day apart (the oldest 10 days ago);
  // "b": two small ones, 100 days old.
  const Case cases[] = {
      {"versions", {3, 0, 0}, 3, 2},
      {"days", {0, 8, 0}, 3, 1},       // b keeps its newest whatever its age
      {"megabytes", {0, 0, 1}, 2, 2},  // the largest history gives first
      {"all", {100, 365, 512}, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Forgetting both ids first makes each case start from the same seven versions.
    ASSERT_TRUE(writer_.Forget("a", &error) && writer_.Forget("b", &error)) << error;
    std::vector<HistoryEntry> batch;
    for (int i = 0; i < 5; ++i)
      batch.push_back(Entry("a", now - (10 - i) * day, Noise(400 << 10, i)));
    batch.push_back(Entry("b", now - 101 * day, "b1"));
    batch.push_back(Entry("b", now - 100 * day, "b2"));
    ASSERT_TRUE(writer_.Record(batch, &error)) << error;

    RetentionCounts counts;
    ASSERT_TRUE(writer_.Enforce(c.retention, now, &counts, &error)) << error;
    const std::vector<HistoryVersion> a = VersionsOf("a");
    EXPECT_EQ(a.size(), c.a_left);
    EXPECT_EQ(VersionsOf("b").size(), c.b_left);
    // Seven versions go in, so the removed count is 7 minus what is left.
    EXPECT_EQ(counts.versions_removed, static_cast<std::int64_t>(7 - c.a_left - c.b_left));
    // What is left is the newest, and the runs begin with it.
    ASSERT_FALSE(a.empty());
    // The newest version, 6 days old, survives every case.
    EXPECT_EQ(a.back().time, now - 6 * day);
    EXPECT_EQ(RunsOf("a").front().time, a.front().time);
  }
}

TEST_F(HistoryDbTest, ForgetRemovesRunsVersionsAndValues) {
  std::string error;
  ASSERT_TRUE(writer_.Record({Entry("a", 1, "x", {{"t", "1"}}), Entry("b", 1, "y")}, &error));
  ASSERT_TRUE(writer_.Forget("a", &error)) << error;
  EXPECT_TRUE(RunsOf("a").empty());
  EXPECT_TRUE(VersionsOf("a").empty());
  // Only a is forgotten; b's run stays.
  EXPECT_EQ(RunsOf("b").size(), 1u);
  // The same id starts afresh: its first data is stored again.
  ASSERT_TRUE(writer_.Record({Entry("a", 2, "x")}, &error));
  EXPECT_EQ(VersionsOf("a").size(), 1u);
}

TEST(HistoryTextTest, RunLinesAndValuesCsv) {
  const TimeStamp t = test::At(2026, 3, 4, 5, 6, 7);
  std::vector<HistoryRun> runs(3);
  // The fields are id, time, outcome, failure text, a fifth field that is not printed here, size
  // and has_message; a size of -1 prints as "-".
  runs[0] = {1, t, RunOutcome::kSent, "", 1, 120, false};
  runs[1] = {2, t, RunOutcome::kNotSent, "", 0, -1, false};
  runs[2] = {3, t, RunOutcome::kFailed, "no\tanswer", 0, -1, false};
  // The tab inside the failure text prints as a space, so each run keeps three tab-separated
  // columns.
  EXPECT_EQ(HistoryRunLines(runs),
            "03/04/2026 05:06:07\tsent\t120\n"
            "03/04/2026 05:06:07\tnot sent\t-\n"
            "03/04/2026 05:06:07\tfailed: no answer\t-\n");
  // Fields holding commas, quotes or newlines are quoted, with inner quotes doubled; the value
  // column shows the recorded text, not the parsed number.
  EXPECT_EQ(HistoryValuesCsv({{t, "price", "1,5", 1.5}, {t, "say \"hi\"", "a\nb", {}}}),
            "time,tag,value\n"
            "03/04/2026 05:06:07,price,\"1,5\"\n"
            "03/04/2026 05:06:07,\"say \"\"hi\"\"\",\"a\nb\"\n");
}

}  // namespace
}  // namespace vlm
