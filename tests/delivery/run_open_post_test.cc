/*
 * Tests the run, open and post senders. SendRun saves the alert and starts a program, TestRun
 * waits for the program and judges its exit code, SendOpen hands a path to xdg-open, SendPost
 * sends an HTTP POST, and CleanupRun deletes the saved file. FakeStarter replaces the real
 * ProcessStarter where a test needs a chosen wait result or must see the exact start requests.
 * Other tests run shell scripts written into a TempDir through RealProcessStarter. The last tests
 * cover the descriptions and the dialog checks that turn typed fields into stored configuration.
 */
#include "delivery/run_open_post.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "http_test_server.h"
#include "memory_disk.h"
#include "platform/disk.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Records every start; programs listed in `outcomes` start and end with
// that wait result, all others cannot be started.
class FakeStarter : public ProcessStarter {
 public:
  // Each start takes the front result; the last one is never removed, so it answers every later
  // start of that program.
  std::map<std::string, std::vector<WaitResult>> outcomes;  // one per start, the last repeats
  // Every start request in order, including those that failed for want of an outcomes entry.
  std::vector<StartRequest> requests;

  // A program without an entry sets "cannot start" and returns false, leaving process untouched.
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string* error) override {
    requests.push_back(request);
    auto it = outcomes.find(request.program);
    if (it == outcomes.end()) {
      *error = "cannot start";
      return false;
    }
    std::vector<WaitResult>& results = it->second;
    const WaitResult result = results.front();
    if (results.size() > 1) results.erase(results.begin());
    *process = std::make_unique<Ended>(result);
    return true;
  }

 private:
  // A process that has already ended: Wait ignores the timeout and returns the stored result at
  // once.
  struct Ended : Process {
    explicit Ended(WaitResult r) : result(r) {}
    WaitResult Wait(std::chrono::milliseconds) override { return result; }
    WaitResult result;
  };
};

class RunOpenPostTest : public ::testing::Test {
 protected:
  test::TempDir dir;

  // Writes a /bin/sh script with mode 0755, so it can be started directly as the application.
  // Reusing a name overwrites the script from the case before.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir.File(name);
    test::WriteWhole(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

// Polls up to 500 times at 10 ms, about five seconds, because a detached script may still be
// running when SendRun returns.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (RealDisk().FileExists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(RunOpenPostTest, SendRunSavesTheMessageAndStartsTheScript) {
  const std::string marker = dir.File("marker");
  // The script copies into a .tmp name and then renames it, so the marker appears only once it is
  // complete and WaitForFile never sees a partial copy.
  const std::string script = Script("run.sh", "cat \"$1\" > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"");
  RunConfig config;
  config.application = script;
  config.save_into = dir.File("alert.txt");
  // The save path is quoted so it stays one argument. The script gets the saved file as $1 and the
  // marker as $2.
  config.parameters = "\"" + config.save_into + "\" " + marker;
  std::string message, error;
  // The "s" literal keeps the trailing zero byte that a plain C string would drop. Both the saved
  // file and the script's copy must hold it.
  ASSERT_TRUE(
      SendRun(WriteRunConfig(config), "the alert\0"s, RealProcessStarter(), &message, &error))
      << error;
  EXPECT_EQ(message, "");
  // The bytes as handed over, the counted zero included.
  EXPECT_EQ(test::ReadWhole(config.save_into), "the alert\0"s);
  ASSERT_TRUE(WaitForFile(marker));
  EXPECT_EQ(test::ReadWhole(marker), "the alert\0"s);
}

TEST_F(RunOpenPostTest, SendRunStartsDetachedUnlessForegroundAndReportsWhatFailed) {
  FakeStarter starter;
  starter.outcomes["/bin/app"] = {WaitResult{}};
  RunConfig config;
  config.application = "/bin/app";
  // Parameters are split into words: quotes group words, and a backslash outside quotes is kept as
  // it is, as the expected arguments show.
  config.parameters = "-x \"two words\" a\\b";
  config.save_into = dir.File("missing-folder/alert.txt");
  std::string message, error;
  // An unwritable save_into is reported, and the program still starts.
  EXPECT_TRUE(SendRun(WriteRunConfig(config), "m", starter, &message, &error));
  EXPECT_EQ(message, "Unable to save the data into the file " + config.save_into + ".");
  ASSERT_EQ(starter.requests.size(), 1u);
  EXPECT_EQ(starter.requests[0].arguments, (std::vector<std::string>{"-x", "two words", "a\\b"}));
  // Without is_foreground the program is started detached.
  EXPECT_TRUE(starter.requests[0].detached);

  config.is_foreground = true;
  config.save_into.clear();
  message.clear();
  EXPECT_TRUE(SendRun(WriteRunConfig(config), "m", starter, &message, &error));
  EXPECT_EQ(message, "");
  EXPECT_FALSE(starter.requests.back().detached);

  // A program that does not start: the shell's "file not found".
  config.application = dir.File("nothing-here");
  EXPECT_FALSE(SendRun(WriteRunConfig(config), "m", starter, &message, &error));
  EXPECT_EQ(error, "Unable to run the application/script, 2.");

  // A document is opened by its application, through xdg-open.
  const std::string document = dir.File("report.pdf");
  test::WriteWhole(document, "%PDF");
  config.application = document;
  // The document exists but has no entry, so it cannot be started. Without an xdg-open entry the
  // call fails with 31; with one, xdg-open gets the document as its one argument after the first
  // failed start.
  EXPECT_FALSE(SendRun(WriteRunConfig(config), "m", starter, &message, &error));
  EXPECT_EQ(error, "Unable to run the application/script, 31.");
  starter.outcomes["xdg-open"] = {WaitResult{true, 0}};
  starter.requests.clear();
  EXPECT_TRUE(SendRun(WriteRunConfig(config), "m", starter, &message, &error));
  ASSERT_EQ(starter.requests.size(), 2u);
  EXPECT_EQ(starter.requests[1].program, "xdg-open");
  EXPECT_EQ(starter.requests[1].arguments, std::vector<std::string>{document});
}

// CleanupRun deletes save_into only when clean_up is set; by default the file is left in place.
TEST_F(RunOpenPostTest, CleanupDeletesTheSavedFileOnlyWhenAsked) {
  RunConfig config;
  config.application = "x";
  config.save_into = dir.File("saved.txt");
  test::WriteWhole(config.save_into, "data");
  CleanupRun(WriteRunConfig(config));
  EXPECT_TRUE(RealDisk().FileExists(config.save_into));
  config.clean_up = true;
  CleanupRun(WriteRunConfig(config));
  EXPECT_FALSE(RealDisk().FileExists(config.save_into));
}

// The program cannot start, so SendRun returns false, yet the data was already saved through the
// given disk and message stays empty. A write failure injected next leaves the earlier contents
// and sets the save message. Cleanup then deletes through the same disk.
TEST(RunOpenPostDiskTest, SavesAndCleansUpThroughTheDiskItIsHanded) {
  test::MemoryDisk disk;
  ASSERT_TRUE(disk.MakeDirs("/out", nullptr));
  RunConfig config;
  config.application = "/no/such/program";
  config.save_into = "/out/alert.txt";
  config.clean_up = true;
  std::string message, error;
  EXPECT_FALSE(
      SendRun(WriteRunConfig(config), "the alert", RealProcessStarter(), &message, &error, disk));
  EXPECT_EQ(disk.Contents("/out/alert.txt"), "the alert");
  EXPECT_EQ(message, "");
  disk.FailNext(test::MemoryDisk::Op::kWrite, "/out/alert.txt", "disk full");
  SendRun(WriteRunConfig(config), "again", RealProcessStarter(), &message, &error, disk);
  EXPECT_EQ(message, "Unable to save the data into the file /out/alert.txt.");
  EXPECT_EQ(disk.Contents("/out/alert.txt"), "the alert");
  CleanupRun(WriteRunConfig(config), disk);
  EXPECT_FALSE(disk.Has("/out/alert.txt"));
}

// Exit code 0 passes; any other code fails, and the error quotes it. The data file is written in
// every case. The sleeping script outlives the 300 ms wait and reports 259, and the whole call
// must still finish in under three seconds. With FakeStarter, an ended process with code -1 quotes
// -1, and an application that cannot start gives 2.
TEST_F(RunOpenPostTest, TestRunPassesOnExitCodeZeroOnly) {
  struct Case {
    std::string body;
    bool passes;
    std::string error;
  };
  const Case cases[] = {
      {"grep -q needle \"$1\"", true, ""},
      {"exit 2", false, "Application exitted with the return value: 2"},
      {"sleep 5", false, "Application exitted with the return value: 259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RunConfig config;
    config.application = Script("test.sh", c.body);
    config.save_into = dir.File("data.txt");
    config.parameters = config.save_into;
    std::string message, error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(TestRun(WriteRunConfig(config), "hay needle hay", RealProcessStarter(), 300ms,
                      &message, &error),
              c.passes);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(test::ReadWhole(config.save_into), "hay needle hay");
  }

  FakeStarter starter;
  starter.outcomes["/bin/lost"] = {WaitResult{true, -1}};
  RunConfig config;
  config.application = "/bin/lost";
  std::string message, error;
  EXPECT_FALSE(TestRun(WriteRunConfig(config), "d", starter, 1s, &message, &error));
  EXPECT_EQ(error, "Application exitted with the return value: -1");
  config.application = dir.File("absent");
  EXPECT_FALSE(TestRun(WriteRunConfig(config), "d", starter, 1s, &message, &error));
  EXPECT_EQ(error, "Unable to run the application/script, 2.");
}

// SendOpen gives the path to xdg-open as a single argument, so blanks, semicolons, $(), backticks
// and & arrive unchanged. Surrounding quotes are removed, and a leading dash gets "./" in front so
// the program sees a path rather than an option. A web address whose first start exits non-zero
// gets a second start. A start still running at the wait counts as success. Exit code 2 is
// reported as 2, and 130 as 31.
TEST_F(RunOpenPostTest, SendOpenHandsThePathToXdgOpenAsOneArgument) {
  const std::string hostile = "/tmp/a b; touch /tmp/pwned $(id) `id` & x.txt";
  struct Case {
    std::string file_path;
    std::vector<WaitResult> results;   // xdg-open's, in turn
    std::vector<std::string> targets;  // what each start got
    std::string error;
  };
  const Case cases[] = {
      {hostile, {WaitResult{true, 0}}, {hostile}, ""},
      {"\"" + hostile + "\"", {WaitResult{true, 0}}, {hostile}, ""},
      {"-rf", {WaitResult{true, 0}}, {"./-rf"}, ""},
      // A web address tries the browser first, then opens it as a document.
      {"http://example.com/?a=1&b=2",
       {WaitResult{true, 4}, WaitResult{true, 0}},
       {"http://example.com/?a=1&b=2", "http://example.com/?a=1&b=2"},
       ""},
      {"https://x.test", {WaitResult{false, 0}}, {"https://x.test"}, ""},  // still busy: fine
      {"/no/such/file",
       {WaitResult{true, 2}},
       {"/no/such/file"},
       "Unable to open /no/such/file, 2."},
      {"http://x.test",
       {WaitResult{true, 3}},
       {"http://x.test", "http://x.test"},
       "Unable to open http://x.test, 3."},
      {"/x", {WaitResult{true, 130}}, {"/x"}, "Unable to open /x, 31."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_path);
    FakeStarter starter;
    starter.outcomes["xdg-open"] = c.results;
    std::string error;
    // SendOpen returns true exactly when it sets no error text.
    EXPECT_EQ(SendOpen(WriteOpenConfig({c.file_path, true}), starter, 1s, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(starter.requests.size(), c.targets.size());
    for (size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(starter.requests[i].program, "xdg-open");
      EXPECT_EQ(starter.requests[i].arguments, std::vector<std::string>{c.targets[i]});
    }
  }
  // No xdg-open at all.
  FakeStarter none;
  std::string error;
  // With no outcomes at all, xdg-open itself cannot start, and the error carries 2.
  EXPECT_FALSE(SendOpen(WriteOpenConfig({"/x", false}), none, 1s, &error));
  EXPECT_EQ(error, "Unable to open /x, 2.");
}

// Only the body is set; the other fields keep CannedResponse's defaults.
test::CannedResponse Answer(std::string body) {
  test::CannedResponse response;
  response.body = std::move(body);
  return response;
}

// /fixed answers 401 with a Basic challenge until a request carries Authorization, so the
// credentials go out only on the second request. Type 0 posts the alert bytes and type 2 posts
// post_data. The last number limits how much of the answer is quoted: 9 quotes "accepted", 0
// quotes nothing and 100 quotes it whole.
TEST_F(RunOpenPostTest, SendPostPostsTheMessageOrTheFixedData) {
  // "/fixed" asks for credentials, so that they are sent.
  test::HttpTestServer server([](const test::ReceivedRequest& request) {
    test::CannedResponse response = Answer("accepted-ok");
    if (request.target == "/fixed" && !request.HasHeader("Authorization")) {
      response.status = 401;
      response.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
    }
    return response;
  });
  HttpOptions options;
  options.total_timeout = 10s;
  std::string message, error;

  const std::string alert_only = "<url>" + server.Url("/hook") + "</url><type>0</type>";
  ASSERT_TRUE(SendPost(alert_only, "alert=1\0"s, options, 9, &message, &error)) << error;
  EXPECT_EQ(message, "The output of the post operation is:\r\naccepted");  // 9 - 1 characters

  const std::string fixed = "<url>" + server.Url("/fixed") +
                            "</url><user>ann</user><password>pw</password><type>2</type>"
                            "<post_data>k=v</post_data><append>1</append>";
  message.clear();
  ASSERT_TRUE(SendPost(fixed, "the alert", options, 0, &message, &error)) << error;
  EXPECT_EQ(message, "");  // no log limit: nothing is quoted

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);  // the hook, then the challenge and the answer to it
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/hook");
  // The alert's counted zero byte is absent from the body that arrived.
  EXPECT_EQ(requests[0].body, "alert=1");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].target, "/fixed");
  EXPECT_EQ(requests[2].body, "k=v");
  // A Basic header built from the configured user and password.
  EXPECT_EQ(requests[2].Header("Authorization"), "Basic YW5uOnB3");  // ann:pw

  // A short answer is quoted whole.
  ASSERT_TRUE(SendPost(alert_only, "a", options, 100, &message, &error));
  EXPECT_EQ(message, "The output of the post operation is:\r\naccepted-ok");
}

// A port whose server has been destroyed gives the general request failure; an ftp address is
// refused before any request with "Invalid URL was used."
TEST_F(RunOpenPostTest, SendPostFailsWithTheRequestsText) {
  int port = 0;
  {
    test::HttpTestServer closed([](const test::ReceivedRequest&) { return Answer(""); });
    port = closed.port();
  }
  std::string message, error;
  HttpOptions options;
  options.connect_timeout = 2s;
  EXPECT_FALSE(SendPost("<url>http://127.0.0.1:" + std::to_string(port) + "/</url>", "m", options,
                        10, &message, &error));
  EXPECT_EQ(error, "Unable to send the http request.");
  EXPECT_FALSE(SendPost("<url>ftp://x/</url>", "m", options, 10, &message, &error));
  EXPECT_EQ(error, "Invalid URL was used.");
}

// Run and open descriptions name the configured path, with "<>" in the stored path read back as
// "<". The post description names only the host, dropping scheme, port and path, and falls back to
// the generic text when no url is set.
TEST(RunOpenPostDescriptionTest, DescriptionsNameWhatIsConfigured) {
  EXPECT_EQ(SendRunDescription(), "Runs application/script");
  EXPECT_EQ(TestRunDescription(), "Runs an application/script to test input data");
  EXPECT_EQ(SendOpenDescription(), "Opens a file with the associated program");
  EXPECT_EQ(SendOpenWebDescription(), "Opens a web page in the browser");
  EXPECT_EQ(SendPostDescription(), "Posts data to a web site");
  EXPECT_EQ(RunSpecificDescription("<application>/usr/bin/notify</application>"),
            "Runs /usr/bin/notify");
  EXPECT_EQ(OpenSpecificDescription("<file_path>/tmp/a<>b</file_path>"), "Opens /tmp/a<b");
  EXPECT_EQ(SendPostSpecificDescription("<url>example.com/hook</url>"),
            "Posts the alert message to the web site example.com");
  EXPECT_EQ(SendPostSpecificDescription("<url>https://h.test:8443/x</url>"),
            "Posts the alert message to the web site h.test");
  EXPECT_EQ(SendPostSpecificDescription("<type>0</type>"), "Posts data to a web site");
}

// The variable is set so that the %NAME% and ${NAME} forms expand to a known folder, and it is
// removed at the end. Expansion applies to application and save_into, while parameters are stored
// as typed. An application that cannot be found gives kAsk with a configuration ready to keep.
// With save off, save_into is stored empty.
TEST(RunOpenPostDialogTest, RunDialogChecks) {
  using Outcome = SenderDialogCheck::Outcome;
  ::setenv("VLM_RUN_DIALOG_DIR", "/tmp", 1);
  RunDialogFields fields;
  SenderDialogCheck check = CheckRunDialog(fields);
  EXPECT_EQ(check.outcome, Outcome::kRefuse);
  EXPECT_EQ(check.message, "Please enter the path of the application.");

  fields.application = "sh";  // found on PATH
  fields.parameters = "-c %HOME%";
  fields.save = true;
  check = CheckRunDialog(fields);
  EXPECT_EQ(check.outcome, Outcome::kRefuse);
  EXPECT_EQ(check.message, "Please enter full path of a file!");

  fields.save_into = "%VLM_RUN_DIALOG_DIR%/alert.txt";
  fields.clean_up = true;
  check = CheckRunDialog(fields);
  EXPECT_EQ(check.outcome, Outcome::kAccept);
  const RunConfig config = ReadRunConfig(check.configuration);
  EXPECT_EQ(config.application, "sh");
  EXPECT_EQ(config.parameters, "-c %HOME%");  // passed on unchanged
  EXPECT_EQ(config.save_into, "/tmp/alert.txt");
  EXPECT_TRUE(config.clean_up);
  EXPECT_FALSE(config.is_foreground);

  fields.application = "${VLM_RUN_DIALOG_DIR}/no-such-program";
  fields.save = false;
  check = CheckRunDialog(fields);
  EXPECT_EQ(check.outcome, Outcome::kAsk);
  EXPECT_EQ(check.message,
            "The specified application /tmp/no-such-program could not be found.\nDo you still "
            "want to keep your setting?");
  EXPECT_EQ(ReadRunConfig(check.configuration).save_into, "");
  ::unsetenv("VLM_RUN_DIALOG_DIR");
}

// An empty path is refused by both dialogs. The open dialog stores the path and the new-window
// flag as tags. The web dialog turns backslashes into slashes and puts http: in front when no
// scheme is given, while an existing https is kept.
TEST(RunOpenPostDialogTest, OpenDialogsCheckThePath) {
  using Outcome = SenderDialogCheck::Outcome;
  EXPECT_EQ(CheckOpenDialog({"", false}).message, "Please enter full path of a file!");
  EXPECT_EQ(CheckOpenWebDialog({"", false}).message, "Please enter full path of a file!");
  SenderDialogCheck check = CheckOpenDialog({"/home/u/report.pdf", true});
  EXPECT_EQ(check.outcome, Outcome::kAccept);
  EXPECT_EQ(check.configuration,
            "<file_path>/home/u/report.pdf</file_path><is_new_window>1</is_new_window>");
  const std::pair<const char*, const char*> web[] = {
      {"example.com\\page", "http://example.com/page"},
      {"//example.com", "http://example.com"},
      {"https://example.com\\a", "https://example.com/a"},
  };
  for (const auto& [typed, stored] : web) {
    check = CheckOpenWebDialog({typed, false});
    EXPECT_EQ(check.outcome, Outcome::kAccept);
    EXPECT_EQ(ReadOpenConfig(check.configuration).file_path, stored);
  }
}

}  // namespace
}  // namespace vlm
