// Notifications that watch a web page for a changed price, build their
// message with the message builder and deliver it by posting it to a web
// address and by running a script: through the engine, with the program's
// own module and its condition evaluator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "builtin/builtin_conditions.h"
#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "content/formatters.h"
#include "delivery/run_open_post.h"
#include "engine/engine.h"
#include "http_test_server.h"
#include "plugins/builtin_keys.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;

// The shop page, changed by the test between runs; posts to "/hook" are
// recorded by the server.
class Shop {
 public:
  void Set(std::string page) {
    std::lock_guard<std::mutex> lock(mutex_);
    page_ = std::move(page);
  }
  test::CannedResponse Serve(const test::ReceivedRequest& request) {
    test::CannedResponse response;
    std::lock_guard<std::mutex> lock(mutex_);
    response.body = request.method == "POST" ? "received" : page_;
    return response;
  }

 private:
  std::mutex mutex_;
  std::string page_;
};

class ConditionsPipelineTest : public ::testing::Test {
 protected:
  ConditionsPipelineTest() {
    auto context = std::make_shared<BuiltinContext>();
    context->data_folder = data.path();
    context->http.total_timeout = 10s;
    SetBuiltinContext(context);
    registry.Load();
  }
  ~ConditionsPipelineTest() override { SetBuiltinContext(nullptr); }

  AlertRecord Record(const std::string& id, PluginSlot send) {
    UrlSourceConfig source;
    source.url = server.Url("/shop");
    AlertRecord r;
    r.id = id;
    r.name = "Shop " + id;
    r.information_source = {kWebPageSourceKey, WriteUrlSourceConfig(source)};
    r.tests = {{4, "price", "", "", false}, {1, "", "in stock", "", false}};
    r.format = {kMessageBuilderKey, WriteMessageBuilderConfig({"Price: <price> USD", 1})};
    r.send = std::move(send);
    r.fail_notice_config = {kNoneSenderKey, ""};
    r.schedule.start = test::At(2024, 1, 1, 8, 0, 0);
    r.schedule.end = test::At(2099, 1, 1, 8, 0, 0);
    return r;
  }

  // One run of every record; each keeps its status for the next run.
  std::vector<RunOutcome> RunAll(std::vector<AlertRecord>* records) {
    EngineSettings settings;
    settings.data_folder = data.path();
    settings.log_folder = logs.path();
    settings.temp_folder = data.path();
    settings.conditions = BuiltinConditions();
    Engine engine(registry, RealDisk(), settings);
    std::vector<RunOutcome> outcomes;
    const std::vector<RunResult> results = engine.RunNow(*records, 2);
    for (size_t i = 0; i < results.size(); ++i) {
      (*records)[i].status = results[i].status;
      outcomes.push_back(results[i].outcome);
      last_logs.push_back(results[i].run_log);
    }
    return outcomes;
  }

  std::vector<std::string> Posts() {
    std::vector<std::string> bodies;
    for (const test::ReceivedRequest& request : server.Requests()) {
      if (request.method == "POST") bodies.push_back(request.body);
    }
    return bodies;
  }

  // The script appends every message it is started with; it runs detached,
  // so wait for its line.
  std::string WaitForScriptLines(size_t count) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = RealDisk().FileExists(received) ? test::ReadWhole(received) : "";
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }

  test::TempDir dir;
  test::TempDir data;
  test::TempDir logs;
  Shop shop;
  test::HttpTestServer server{[this](const test::ReceivedRequest& r) { return shop.Serve(r); }};
  PluginRegistry registry{dir.path(), BuiltinModule(VELMORANT_BINARY)};
  std::string received = dir.File("received.txt");
  std::vector<std::string> last_logs;
};

TEST_F(ConditionsPipelineTest, SendsOnFirstRunAndOnEachPriceChangeOnly) {
  const std::string script = dir.File("deliver.sh");
  test::WriteWhole(script, "#!/bin/sh\n{ tr -d '\\000' < \"$1\"; echo; } >> \"$2\"\n");
  ::chmod(script.c_str(), 0755);
  RunConfig run;
  run.application = script;
  run.save_into = dir.File("message.txt");
  run.parameters = "\"" + run.save_into + "\" \"" + received + "\"";
  std::vector<AlertRecord> records = {
      Record("post", {kSendPostKey, "<url>" + server.Url("/hook") + "</url><type>0</type>"}),
      Record("run", {kSendRunKey, WriteRunConfig(run)}),
  };

  shop.Set("<html><title>Shop</title><price>10</price> In stock</html>");
  EXPECT_EQ(RunAll(&records), (std::vector<RunOutcome>{RunOutcome::kSent, RunOutcome::kSent}))
      << last_logs[0] << last_logs[1];
  EXPECT_EQ(WaitForScriptLines(1), "Price: 10 USD\n");
  EXPECT_EQ(Posts(), std::vector<std::string>{"Price:%2010%20USD"});

  // Another title, the same price: nothing goes out.
  shop.Set("<html><title>Sale</title><price>10</price> In stock</html>");
  EXPECT_EQ(RunAll(&records),
            (std::vector<RunOutcome>{RunOutcome::kNotSent, RunOutcome::kNotSent}));
  EXPECT_NE(last_logs[2].find("Notification  test : No change was detected."), std::string::npos)
      << last_logs[2];

  // A new price, but out of stock: the keyword fails, and the new price is
  // remembered all the same.
  shop.Set("<html><title>Sale</title><price>12</price> Sold out</html>");
  EXPECT_EQ(RunAll(&records),
            (std::vector<RunOutcome>{RunOutcome::kNotSent, RunOutcome::kNotSent}));
  EXPECT_NE(last_logs[4].find("keyword \"in stock\" in the data failed."), std::string::npos)
      << last_logs[4];

  shop.Set("<html><title>Sale</title><price>9</price> In stock</html>");
  EXPECT_EQ(RunAll(&records), (std::vector<RunOutcome>{RunOutcome::kSent, RunOutcome::kSent}));
  EXPECT_EQ(WaitForScriptLines(2), "Price: 10 USD\nPrice: 9 USD\n");
  EXPECT_EQ(Posts(), (std::vector<std::string>{"Price:%2010%20USD", "Price:%209%20USD"}));
  for (const AlertRecord& r : records) {
    EXPECT_EQ(r.status.sent_number, 2) << r.id;
    EXPECT_NE(r.status.historic_data.find("<price_CHG>"), std::string::npos);
  }
}

}  // namespace
}  // namespace vlm
