// Deleting a notification deletes its history, through the one delete use
// case that the command line and the main window share.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "history/history_recorder.h"
#include "test_support.h"
#include "usecases/alert_cases.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;

TEST(HistoryDeletionTest, DeletingANotificationForgetsItsHistoryOnly) {
  test::TempDir dir;
  Workspace ws;
  ws.folders.data = dir.path();
  ws.folders.temp = dir.File("temp");
  ws.store.temp_folder = ws.folders.temp;
  HistorySettings settings;
  settings.data_folder = dir.path();
  settings.batch_wait = 1ms;
  HistoryRecorder recorder(settings);
  std::vector<std::string> told;
  // The delete use case reaches history through the workspace's deleted hook; here it records the
  // id and tells the recorder to forget it.
  ws.deleted = [&](const std::string& id) {
    told.push_back(id);
    recorder.Forget(id);
  };
  // Two saved notifications, each with one gathered run recorded.
  for (const std::string id : {"gone", "kept"}) {
    AlertRecord record;
    record.id = id;
    record.name = id;
    std::string error;
    ASSERT_TRUE(SaveAlert(ws.store, record, ws.folders.data, &error)) << error;
    RunReport report;
    report.id = id;
    report.gathered = true;
    report.data = "page of " + id;
    recorder.RunEnded(report);
  }

  // An unknown id is refused and never calls the hook, as `told` shows only "gone".
  EXPECT_EQ(DeleteAlert(ws, "unknown", nullptr).refusal, Refusal::kNoSuchAlert);
  ASSERT_TRUE(DeleteAlert(ws, "gone", nullptr).ok());
  // Flush waits up to ten seconds for the queued runs and forgets to reach the database before it
  // is read.
  ASSERT_TRUE(recorder.Flush(10s));
  EXPECT_EQ(told, std::vector<std::string>{"gone"});

  HistoryDb reader;
  std::string error;
  std::vector<HistoryRun> gone, kept;
  ASSERT_TRUE(reader.Open(recorder.path(), HistoryDb::Mode::kRead, &error)) << error;
  ASSERT_TRUE(reader.Runs("gone", &gone, &error) && reader.Runs("kept", &kept, &error)) << error;
  EXPECT_TRUE(gone.empty());
  // Only the deleted notification's runs are gone.
  EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace vlm
