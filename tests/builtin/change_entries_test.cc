// The "what changed" formatter in whole runs of the engine: a page served on
// 127.0.0.1 changes between runs, the history recorder keeps its versions,
// and the JSON web hook receives the message built from the difference.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builtin/builtin_conditions.h"
#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "delivery/push_peer.h"
#include "delivery/push_senders.h"
#include "engine/engine.h"
#include "history/change_message.h"
#include "history/change_messages.h"
#include "history/history_recorder.h"
#include "http_test_server.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;

// Runs the change formatter end to end: a local server serves the page, the engine runs the alert
// with the history recorder attached, and the push peer records each webhook body.
class ChangeFormatEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so TearDown can restore the process-wide context; the copy changes only data_folder and
    // history.
    previous_ = GetBuiltinContext();
    auto context = std::make_shared<BuiltinContext>(*previous_);
    context->data_folder = data_.path();
    context->history = true;
    SetBuiltinContext(context);
    registry_.Load();
  }
  void TearDown() override { SetBuiltinContext(previous_); }

  AlertRecord Record() {
    AlertRecord r;
    r.id = "shop-7";
    r.name = "Shop <prices>";
    UrlSourceConfig source;
    source.url = server_.Url("/shop");
    r.information_source = {kWebPageSourceKey, WriteUrlSourceConfig(source)};
    // With the name Shop <prices>, the first line becomes Shop <prices> at the address: +3 -0 when
    // three lines were added and none removed; {{changes}} then lists those lines.
    r.format = {kChangeFormatKey,
                WriteChangeFormatConfig({"{{name}} at {{address}}: +{{added}} -{{removed}}\n"
                                         "{{changes}}",
                                         false, true})};
    PushConfig hook;
    hook.service = PushService::kWebhook;
    hook.url = peer_.Base() + "/hook";
    // {{message}} and {{id}} stand unquoted, so the hook fills them as JSON strings; Sent parses
    // each body as JSON.
    hook.body = R"({"message": {{message}}, "id": {{id}}})";
    r.send = {kSendWebhookKey, WritePushConfig(hook)};
    r.fail_notice_config = {kNoneSenderKey, ""};
    // The changed condition lets a run send only when the data differs from the last run.
    r.tests = {Condition{kConditionChanged, "", "", "", false}};
    r.schedule.start = test::At(2024, 1, 1, 8, 0, 0);
    r.schedule.end = test::At(2099, 1, 1, 8, 0, 0);
    return r;
  }

  // One run through a real engine with the history recorder, which has
  // written the run's version when this returns.
  RunOutcome RunOnce(AlertRecord* record, const std::string& page) {
    // The server's handler returns body_ on every request, so this sets the page this run fetches.
    body_ = page;
    EngineSettings settings;
    settings.data_folder = data_.path();
    settings.log_folder = logs_.path();
    settings.temp_folder = data_.path();
    settings.conditions = BuiltinConditions();
    Engine engine(registry_, RealDisk(), settings);
    engine.AddRunObserver(recorder_);
    const std::vector<RunResult> results = engine.RunNow(std::vector<AlertRecord>{*record});
    // Waits up to 10s for the recorder to write this run's version, so the next run compares
    // against it.
    EXPECT_TRUE(recorder_->Flush(10s));
    // The status is carried into the record so the next run starts from it.
    record->status = results.at(0).status;
    return results.at(0).outcome;
  }

  std::vector<nlohmann::json> Sent() const {
    std::vector<nlohmann::json> sent;
    for (const auto& seen : peer_.Requests()) sent.push_back(nlohmann::json::parse(seen.body));
    return sent;
  }

  test::TempDir dir_;
  test::TempDir data_;
  test::TempDir logs_;
  std::string body_;
  // body_ is declared above, so it exists before the handler can read it.
  test::HttpTestServer server_{[this](const test::ReceivedRequest&) {
    test::CannedResponse response;
    response.body = body_;
    return response;
  }};
  test::PushPeer peer_;
  PluginRegistry registry_{dir_.path(), BuiltinModule(VELMORANT_BINARY)};
  // Built after data_, whose path it takes as its data folder.
  std::shared_ptr<HistoryRecorder> recorder_ = [this] {
    HistorySettings settings;
    settings.data_folder = data_.path();
    settings.batch_wait = 10ms;
    return std::make_shared<HistoryRecorder>(settings);
  }();
  std::shared_ptr<const BuiltinContext> previous_;
};

TEST_F(ChangeFormatEngineTest, EachAlertCarriesTheLinesThatChangedSinceThePreviousRun) {
  AlertRecord record = Record();
  const std::string head = "Shop <prices> at " + server_.Url("/shop") + ": ";
  ASSERT_EQ(RunOnce(&record, "<h1>Prices</h1><p>Tea 3</p><p>Cake 5</p>"), RunOutcome::kSent);
  ASSERT_EQ(RunOnce(&record, "<h1>Prices</h1><p>Tea 4</p><p>Cake 5</p><p>Pie 2</p>"),
            RunOutcome::kSent);
  // Unchanged: the change test holds the run, nothing is sent.
  ASSERT_EQ(RunOnce(&record, "<h1>Prices</h1><p>Tea 4</p><p>Cake 5</p><p>Pie 2</p>"),
            RunOutcome::kNotSent);
  ASSERT_EQ(RunOnce(&record, "<h1>Prices</h1><p>Tea 4</p><p>Pie 2</p>"), RunOutcome::kSent);

  const std::vector<nlohmann::json> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // First run: there is no earlier version, so every line counts as added: +3 -0, the
  // kChangeNoEarlier line, then Prices, Tea 3 and Cake 5.
  EXPECT_EQ(sent[0]["message"], head + "+3 -0\n" + std::string(Message(msg::kChangeNoEarlier)) +
                                    "\n+ Prices\n+ Tea 3\n+ Cake 5\n");
  // Tea 3 became Tea 4 and Pie 2 appeared: two lines added, one removed.
  EXPECT_EQ(sent[1]["message"], head + "+2 -1\n- Tea 3\n+ Tea 4\n+ Pie 2\n");
  // Compared with the second run's page, since the third run saw the same page and sent nothing:
  // only Cake 5 is gone.
  EXPECT_EQ(sent[2]["message"], head + "+0 -1\n- Cake 5\n");
  for (const auto& one : sent) EXPECT_EQ(one["id"], "shop-7");
}

TEST_F(ChangeFormatEngineTest, WithHistoryOffTheMessageSaysSo) {
  auto context = std::make_shared<BuiltinContext>(*GetBuiltinContext());
  // Only history changes; TearDown still restores the context saved in SetUp.
  context->history = false;
  SetBuiltinContext(context);
  AlertRecord record = Record();
  ASSERT_EQ(RunOnce(&record, "<p>One</p>"), RunOutcome::kSent);
  ASSERT_EQ(RunOnce(&record, "<p>Two</p>"), RunOutcome::kSent);
  const std::vector<nlohmann::json> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // With history off, the second message carries the kChangeHistoryOff line followed by the
  // current line + Two.
  EXPECT_NE(sent[1]["message"].get<std::string>().find(
                std::string(Message(msg::kChangeHistoryOff)) + "\n+ Two\n"),
            std::string::npos)
      << sent[1]["message"];
}

}  // namespace
}  // namespace vlm
