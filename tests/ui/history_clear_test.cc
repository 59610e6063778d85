// "Clear historic data" on the status sheet clears the run history only
// when the user ticks it as well.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/alert_file.h"
#include "history/history_recorder.h"
#include "plugins/builtin_keys.h"
#include "web_ui_fixture.h"

namespace vlm::test {
namespace {

using namespace std::chrono_literals;

class HistoryClearTest : public WebUiFixture {
 protected:
  // The recorder writes to the host's data folder and is given to the host, so the status sheet's
  // clear action can reach its runs.
  void Prepare(EngineSettings*, WebUiHost* host) override {
    HistorySettings settings;
    settings.data_folder = host->folders.data;
    settings.batch_wait = 1ms;
    history_ = std::make_shared<HistoryRecorder>(settings);
    host->history = history_;
  }
  // Saves an alert file that has historic data and records one gathered run for it. The flush
  // makes sure the run is in the database before any page is requested.
  void SaveWithHistory(const std::string& id) {
    AlertRecord r;
    r.id = id;
    r.name = "Prices " + id;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kNoneFormatKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.status.historic_data = "<price_CHG>12</price_CHG>";
    std::string error;
    ASSERT_TRUE(SaveAlert(StoreOf(), r, dir_.File("data"), &error)) << error;
    RunReport report;
    report.id = id;
    report.gathered = true;
    report.data = "price 12";
    history_->RunEnded(report);
    ASSERT_TRUE(history_->Flush(10s));
  }
  AlertStore StoreOf() {
    AlertStore store;
    store.base_folder = dir_.path();
    store.temp_folder = dir_.File("temp");
    return store;
  }
  // Flushes pending writes first, then opens a separate read-only HistoryDb on the recorder's file
  // to count the runs of id.
  size_t RunsOf(const std::string& id) {
    EXPECT_TRUE(history_->Flush(10s));
    HistoryDb reader;
    std::vector<HistoryRun> runs;
    std::string error;
    EXPECT_TRUE(reader.Open(history_->path(), HistoryDb::Mode::kRead, &error)) << error;
    EXPECT_TRUE(reader.Runs(id, &runs, &error)) << error;
    return runs.size();
  }

  std::shared_ptr<HistoryRecorder> history_;
};

TEST_F(HistoryClearTest, TheRunHistoryGoesOnlyWhenTickedToo) {
  SaveWithHistory("kept");
  SaveWithHistory("cleared");
  const httplib::Result sheet = Get("/alert/kept/properties/status");
  ASSERT_TRUE(sheet);
  // The status sheet offers the "history" checkbox next to the clear action.
  EXPECT_NE(sheet->body.find("name=\"history\""), std::string::npos);

  // Both clears answer with a 303 redirect. Only the second one sends history=1.
  EXPECT_EQ(Post("/alert/kept/properties/status", {{"action", "clear"}})->status, 303);
  EXPECT_EQ(
      Post("/alert/cleared/properties/status", {{"action", "clear"}, {"history", "1"}})->status,
      303);
  // Without the tick the run history stays: one run for "kept", none for "cleared".
  EXPECT_EQ(RunsOf("kept"), 1u);
  EXPECT_EQ(RunsOf("cleared"), 0u);
}

}  // namespace
}  // namespace vlm::test
