// The run, open and post senders as the engine reaches them: through the
// registry and the program's own module.
#include <gtest/gtest.h>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "delivery/run_open_post.h"
#include "http_test_server.h"
#include "platform/process.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;

constexpr char kProgram[] = "/usr/lib/velmorant/velmorant";

// Starts nothing; every start is recorded and "succeeds" with a program
// that has already ended well.
class RecordingStarter : public ProcessStarter {
 public:
  // Copies each request so tests can check the program, the arguments and the detached flag. It
  // returns a process that has already ended and never writes the error out-parameter.
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string*) override {
    requests.push_back(request);
    *process = std::make_unique<Ended>();
    return true;
  }
  std::vector<StartRequest> requests;

 private:
  struct Ended : Process {
    // Ignores the timeout and reports at once that the program ended with code 0.
    WaitResult Wait(std::chrono::milliseconds) override { return WaitResult{true, 0}; }
  };
};

class SendEntriesTest : public ::testing::Test {
 protected:
  // The context is installed before Load and cleared in the destructor, so the next test sees the
  // default context again.
  SendEntriesTest() {
    auto context = std::make_shared<BuiltinContext>();
    // The context keeps a raw pointer to the starter member, which lives as long as the fixture.
    context->processes = &starter;
    // With log_data at 5, the post test expects only "than" of the answer "thanks!".
    context->log_data = 5;
    context->http.total_timeout = std::chrono::seconds(10);
    SetBuiltinContext(context);
    registry.Load();
  }
  ~SendEntriesTest() override { SetBuiltinContext(nullptr); }

  // Joins the general and the configuration-specific description with " | ", so one comparison
  // checks both.
  std::string Describe(const char* key, const std::string& configuration) {
    const auto record = registry.Find(key);
    std::string general, specific, error;
    EXPECT_TRUE(record->Description(&general, &error)) << error;
    EXPECT_TRUE(record->SpecificDescription(configuration, &specific, &error)) << error;
    return general + " | " + specific;
  }

  RecordingStarter starter;
  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule(kProgram)};
};

TEST_F(SendEntriesTest, RunSenderStartsTheProgramAndCleansUp) {
  RunConfig config;
  config.application = "/usr/bin/notify";
  // The quoted phrase must arrive as a single argument without its quotes, as the check below
  // shows.
  config.parameters = "--urgent \"Price alert\"";
  // The message bytes are saved here, trailing zero byte included.
  config.save_into = dir.File("alert.txt");
  config.clean_up = true;
  const std::string configuration = WriteRunConfig(config);
  const PluginCallResult r = registry.Send(kSendRunKey, configuration, "alert\0"s);
  ASSERT_TRUE(r.found && r.ok) << r.error;
  ASSERT_EQ(starter.requests.size(), 1u);
  EXPECT_EQ(starter.requests[0].program, "/usr/bin/notify");
  EXPECT_EQ(starter.requests[0].arguments, (std::vector<std::string>{"--urgent", "Price alert"}));
  // The run sender starts the program detached.
  EXPECT_TRUE(starter.requests[0].detached);
  EXPECT_EQ(test::ReadWhole(config.save_into), "alert\0"s);

  // Because clean_up is set, Cleanup removes the saved file.
  EXPECT_TRUE(registry.Find(kSendRunKey)->Cleanup(configuration));
  EXPECT_FALSE(RealDisk().FileExists(config.save_into));
  EXPECT_EQ(Describe(kSendRunKey, configuration), "Runs application/script | Runs /usr/bin/notify");
}

TEST_F(SendEntriesTest, BothOpenSendersShareTheEntryAndPassOneArgument) {
  // The test checks that this address, with its shell characters, reaches xdg-open as one argument
  // and is not split.
  const std::string web = WriteOpenConfig({"https://example.com/a?b=1;rm -rf ~", true});
  // The message is not part of what is opened.
  PluginCallResult r = registry.Send(kSendOpenWebKey, web, "ignored");
  ASSERT_TRUE(r.found && r.ok) << r.error;
  // The second call goes through the other key, with a file path that contains a space.
  r = registry.Send(kSendOpenKey, WriteOpenConfig({"/home/u/my report.pdf", false}), "");
  ASSERT_TRUE(r.found && r.ok) << r.error;
  ASSERT_EQ(starter.requests.size(), 2u);
  EXPECT_EQ(starter.requests[0].program, "xdg-open");
  EXPECT_EQ(starter.requests[0].arguments,
            std::vector<std::string>{"https://example.com/a?b=1;rm -rf ~"});
  EXPECT_EQ(starter.requests[1].arguments, std::vector<std::string>{"/home/u/my report.pdf"});
  // Both keys share one entry, so the specific text is the same and only the general text differs.
  EXPECT_EQ(Describe(kSendOpenKey, web),
            "Opens a file with the associated program | Opens https://example.com/a?b=1;rm -rf ~");
  EXPECT_EQ(Describe(kSendOpenWebKey, web),
            "Opens a web page in the browser | Opens https://example.com/a?b=1;rm -rf ~");
}

TEST_F(SendEntriesTest, PostSenderQuotesTheAnswerUpToTheLogLimit) {
  test::HttpTestServer server([](const test::ReceivedRequest&) {
    test::CannedResponse response;
    response.body = "thanks!";
    return response;
  });
  const std::string configuration = "<url>" + server.Url("/in") + "</url>";
  // The trailing zero byte is not posted, and the space is percent-encoded.
  PluginCallResult r = registry.Send(kSendPostKey, configuration, "alert text\0"s);
  ASSERT_TRUE(r.found && r.ok) << r.error;
  EXPECT_EQ(r.output, "The output of the post operation is:\r\nthan");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, "alert%20text");
  // The specific text names only the host of the post address.
  EXPECT_EQ(Describe(kSendPostKey, configuration),
            "Posts data to a web site | Posts the alert message to the web site 127.0.0.1");
}

}  // namespace
}  // namespace vlm
