/*
 * Runs the alert use cases against a workspace whose data and temp folders sit in a temporary
 * directory, with no engine attached. The fixture's Save writes a named record whose schedule
 * spans one day on each side of now, in a given state. The tests check three things. Every case
 * that takes an id refuses malformed ids with the same outcome, even where a file of that name
 * exists. Disabled alerts run only when forced. An exported file imports under a new id, while
 * malformed or missing files are refused and add nothing.
 */
#include "usecases/alert_cases.h"

#include <gtest/gtest.h>

#include "platform/messages.h"
#include "test_support.h"
#include "usecases/import_cases.h"

namespace vlm {
namespace {

class AlertCasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Alert files are written straight into the temporary directory's root, which the tests then
    // look up with AlertFilePath.
    ws_.folders.data = dir_.path();
    ws_.folders.temp = dir_.File("temp");
    ws_.store.temp_folder = ws_.folders.temp;
  }

  void Save(const std::string& id, int state) {
    AlertRecord record;
    record.id = id;
    record.name = "Watch " + id;
    record.schedule.start = Now() - kTicksPerDay;
    record.schedule.end = Now() + kTicksPerDay;
    // The tests rely on state 0 being run by "all" and state 1 being refused as disabled.
    record.status.state = state;
    std::string error;
    ASSERT_TRUE(SaveAlert(ws_.store, record, ws_.folders.data, &error)) << error;
  }

  test::TempDir dir_;
  Workspace ws_;  // no engine: nothing is queued or run
};

// Every use case taking an id follows the same rule, even where a file of
// that name exists.
TEST_F(AlertCasesTest, IdsThatAreNoAlertIdsAreRefusedByEveryCase) {
  // A real file for "a.b" exists, so the refusals below come from the id's form, not from a
  // missing file.
  Save("a.b", 0);
  ASSERT_TRUE(RealDisk().FileExists(AlertFilePath(ws_.folders.data, "a.b")));
  // A dot, a parent step, a slash, the empty id and a 101-character id must all be refused.
  const std::string ids[] = {"a.b", "../a", "a/b", "", std::string(101, 'x')};
  for (const std::string& id : ids) {
    AlertRecord record;
    std::string text;
    std::vector<AlertRecord> records;
    std::vector<RunResult> results;
    const Outcome outcomes[] = {
        ShowAlert(ws_, id, &record),
        SetAlertEnabled(ws_, id, false, nullptr),
        DuplicateAlert(ws_, id, nullptr),
        DeleteAlert(ws_, id, nullptr),
        ExportAlertText(ws_, id, &text, nullptr),
        ExportAlertFile(ws_, id, dir_.File("out.vlm")),
        RunAlerts(ws_, {.id = id, .force = true}, &records, &results),
    };
    for (const Outcome& outcome : outcomes) {
      EXPECT_EQ(outcome.refusal, Refusal::kNoSuchAlert) << id;
      // The refusal and its message text must be identical for each case, with the id formatted
      // into the message.
      EXPECT_EQ(outcome.reason, FormatMessage(3003, id.c_str())) << id;
    }
  }
  // The file still exists, so DeleteAlert did nothing, and the refused export wrote no file.
  EXPECT_TRUE(RealDisk().FileExists(AlertFilePath(ws_.folders.data, "a.b")));
  EXPECT_FALSE(RealDisk().FileExists(dir_.File("out.vlm")));
}

TEST_F(AlertCasesTest, RunsOfDisabledNotificationsMustBeForced) {
  Save("on", 0);
  Save("off", 1);
  std::vector<AlertRecord> records;
  std::vector<RunResult> results;
  // Even when refused, RunAlerts fills records with the matched alert, which is checked below.
  const Outcome refused = RunAlerts(ws_, {.id = "off"}, &records, &results);
  EXPECT_EQ(refused.refusal, Refusal::kDisabled);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "Watch off");
  // Forced it goes to the engine; there is none here to give a result.
  EXPECT_EQ(RunAlerts(ws_, {.id = "off", .force = true}, &records, &results).refusal,
            Refusal::kNotRun);
  // "All" takes the enabled ones only and asks for no result.
  EXPECT_TRUE(RunAlerts(ws_, {.id = "", .all = true}, &records, &results).ok());
  // The vector now holds only "on", so the call replaces what the earlier calls left in it rather
  // than appending.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, "on");
}

TEST_F(AlertCasesTest, AnExportedFileImportsAsANewNotification) {
  // State 1 (disabled) does not stop an export.
  Save("n1", 1);
  const std::string path = dir_.File("n1.vlm");
  ASSERT_TRUE(ExportAlertFile(ws_, "n1", path).ok());

  AlertRecord saved;
  std::string wizard;
  ASSERT_TRUE(ImportAlertFile(ws_, path, true, &saved, &wizard).ok());
  // The import gets a fresh id instead of overwriting "n1", so the list grows from one alert to
  // two.
  EXPECT_NE(saved.id, "n1");
  EXPECT_EQ(saved.name, "Watch n1");
  EXPECT_EQ(ListAlerts(ws_).size(), 2u);

  // The element is never closed, so the file cannot be parsed.
  test::WriteWhole(dir_.File("bad.vlm"), "<alert_config><name>x");
  const Outcome malformed = ImportAlertFile(ws_, dir_.File("bad.vlm"), true, &saved, &wizard);
  EXPECT_EQ(malformed.refusal, Refusal::kMalformed);
  EXPECT_EQ(malformed.reason, FormatMessage(2002, malformed.detail.c_str()));
  EXPECT_EQ(ImportAlertFile(ws_, dir_.File("none.vlm"), true, &saved, &wizard).refusal,
            Refusal::kCannotRead);
  // Neither failed import added a record.
  EXPECT_EQ(ListAlerts(ws_).size(), 2u);
}

}  // namespace
}  // namespace vlm
