// The cached list: the same as a fresh one, whatever changed between calls.
#include "usecases/alert_list_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/status_journal.h"
#include "test_support.h"

namespace vlm {
namespace {

class AlertListCacheTest : public ::testing::Test {
 protected:
  AlertListCacheTest() {
    ws_.folders.data = dir_.path();
    ws_.store.base_folder = dir_.path();
    ws_.store.temp_folder = dir_.path();
  }
  void Save(const std::string& id, const std::string& name, int sent = 0) {
    AlertRecord r;
    r.id = id;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kNoneFormatKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.status.sent_number = sent;
    std::string error;
    ASSERT_TRUE(SaveAlert(ws_.store, r, dir_.path(), &error)) << error;
  }
  // Dates both files of a notification an hour back, so the cache keeps them.
  void Age(const std::string& id) {
    const std::string path = AlertFilePath(dir_.path(), id);
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(path, past);
    std::filesystem::last_write_time(StatusFilePath(path), past);
  }
  std::string Summary(const std::vector<ListedAlert>& list) {
    std::string out;
    for (const ListedAlert& item : list) {
      out += item.record.id + "=" + item.record.name + "/" +
             std::to_string(item.record.status.sent_number) + " ";
    }
    return out;
  }

  test::TempDir dir_;
  Workspace ws_;
  AlertListCache cache_;
};

TEST_F(AlertListCacheTest, ListsWhatAFreshListWouldAfterEveryKindOfChange) {
  Save("a", "First");
  Save("b", "Second");
  Age("a");
  Age("b");
  EXPECT_EQ(Summary(cache_.List(ws_)), Summary(ListAlerts(ws_)));
  EXPECT_EQ(Summary(cache_.List(ws_)), "a=First/0 b=Second/0 ");

  // Rewritten (the alert file), a new status, a new file, a removed one,
  // and a file that no longer loads.
  Save("a", "First renamed");
  Save("b", "Second", 5);
  Save("c", "Third");
  std::filesystem::remove(AlertFilePath(dir_.path(), "c"));
  Save("d", "Fourth");
  test::WriteWhole(AlertFilePath(dir_.path(), "e"), "not a notification");
  std::vector<UnreadableAlert> unreadable;
  const std::vector<ListedAlert> listed = cache_.List(ws_, &unreadable);
  EXPECT_EQ(Summary(listed), "a=First renamed/0 b=Second/5 d=Fourth/0 ");
  EXPECT_EQ(Summary(listed), Summary(ListAlerts(ws_)));
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].path, AlertFilePath(dir_.path(), "e"));

  // Files written within the last second are read again even when their
  // time has not moved on: two writes may share a time stamp.
  const std::string a_path = AlertFilePath(dir_.path(), "a");
  const auto stamp = std::filesystem::last_write_time(a_path);
  Save("a", "First again");
  std::filesystem::last_write_time(a_path, stamp);
  EXPECT_EQ(Summary(cache_.List(ws_)), "a=First again/0 b=Second/5 d=Fourth/0 ");
}

// The daemon's statuses go to the status journal first and reach their
// files only at the checkpoint, leaving the files' times alone meanwhile.
TEST_F(AlertListCacheTest, AStatusHeldInTheJournalIsShownBeforeItsCheckpoint) {
  Save("a", "First");
  Age("a");
  EXPECT_EQ(Summary(cache_.List(ws_)), "a=First/0 ");
  StatusJournalOptions options;
  options.interval = std::chrono::hours(1);
  StatusJournal journal(RealDisk(), dir_.path(), options);
  AlertStatus status;
  status.sent_number = 7;
  std::string error;
  ASSERT_TRUE(journal.Append(
      {{StatusFilePath(AlertFilePath(dir_.path(), "a")), "First", StatusFileBytes(status)}},
      &error))
      << error;
  EXPECT_EQ(Summary(cache_.List(ws_)), "a=First/7 ");
  EXPECT_EQ(Summary(cache_.List(ws_)), Summary(ListAlerts(ws_)));
}

}  // namespace
}  // namespace vlm
