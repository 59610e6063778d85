// `velmorant --history ID [--csv]` on the real program: runs made with
// `--run` (no instance running) are recorded and listed, oldest first.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <regex>
#include <string>

#include "content/conditions.h"
#include "http_test_server.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

constexpr char kNoneFormatKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";

// Each test gets a fresh temporary home, so imported notifications, statuses and history never
// leak between tests.
class HistoryCommandTest : public ::testing::Test {
 protected:
  int Run(const std::string& args, std::string* output) {
    // Every variable points into home_, so successive runs share one installation, settings file
    // and data folder. `args` is pasted in unquoted, so callers must quote paths themselves. The
    // trailing 2>&1 folds standard error into `output`.
    const std::string command = "VELMORANT_HOME='" + home_.path() + "' VELMORANT_REGISTRY='" +
                                home_.File("registry.ini") + "' XDG_CONFIG_HOME='" +
                                home_.File("config") + "' XDG_DATA_HOME='" + home_.File("share") +
                                "' XDG_RUNTIME_DIR='" + home_.File("run") + "' '" +
                                VELMORANT_BINARY + "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // -1 stands for "the shell could not be started", which no expected exit code matches.
    if (pipe == nullptr) return -1;
    output->clear();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code; a run ended by a signal also comes back as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Writes an alert that reads the page at /price from the test server and watches its `price` tag
  // for changes. Its format and both senders are the do-nothing plug-ins, and nodefault keeps
  // those senders instead of the default delivery.
  std::string AlertFile() {
    UrlSourceConfig url;
    url.url = server_.Url("/price");
    const std::string none = std::string("<plugin_key>") + kNoneSenderKey +
                             "</plugin_key><configuration></configuration>";
    const std::string path = home_.File("watch.vlm");
    // The URL settings are escaped because they sit as text inside the XML configuration element.
    test::WriteWhole(
        path, "<alert_config>\r\n<name>Watch</name>\r\n<information_source><plugin_key>" +
                  std::string(kWebPageSourceKey) + "</plugin_key><configuration>" +
                  Escape(WriteUrlSourceConfig(url)) +
                  "</configuration></information_source>\r\n<format><plugin_key>" + kNoneFormatKey +
                  "</plugin_key><configuration></configuration></format>\r\n" +
                  WriteConditionsBlock({Condition{kConditionChanged, "price", "", "", false}}) +
                  "\r\n<send>" + none + "</send><nodefault>1</nodefault>\r\n<fail_notice_config>" +
                  none + "</fail_notice_config>\r\n</alert_config>\r\n");
    return path;
  }

  test::TempDir home_;
  std::mutex lock_;
  // Shared with the server's handler thread, so both sides read and write it under lock_.
  int price_ = 10;
  test::HttpTestServer server_{[this](const test::ReceivedRequest&) {
    std::lock_guard<std::mutex> guard(lock_);
    test::CannedResponse response;
    response.body = "<html><price>" + std::to_string(price_) + "</price></html>";
    return response;
  }};
};

TEST_F(HistoryCommandTest, ListsRecordedRunsAndTheirValues) {
  std::string out;
  ASSERT_EQ(Run("'" + AlertFile() + "' SILENT_MODE_START", &out), 0) << out;
  ASSERT_EQ(Run("--list", &out), 0) << out;
  const std::string id = out.substr(0, out.find('\t'));
  // Traced: 10 is new (sent), 12 differs from 10 (sent), and the second 12 equals the last value
  // (not sent). That gives the three history rows checked below.
  for (int price : {10, 12, 12}) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      price_ = price;
    }
    ASSERT_EQ(Run("--run " + id, &out), 0) << out;
  }

  ASSERT_EQ(Run("--history " + id, &out), 0) << out;
  // Clock time varies, so timestamps are matched by shape only.
  const std::string stamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)";
  // A run that sent nothing shows "-" where a sent run shows a number.
  EXPECT_TRUE(std::regex_match(out, std::regex(stamp + "\tsent\t\\d+\n" + stamp + "\tsent\t\\d+\n" +
                                               stamp + "\tnot sent\t-\n")))
      << out;
  ASSERT_EQ(Run("--history " + id + " --csv", &out), 0) << out;
  // The CSV lists every value read, including the unchanged third 12, oldest first.
  EXPECT_TRUE(std::regex_match(out, std::regex("time,tag,value\n" + stamp + ",price,10\n" + stamp +
                                               ",price,12\n" + stamp + ",price,12\n")))
      << out;

  // An id that no imported notification has exits 1; the missing argument below is a usage error
  // and exits 2.
  EXPECT_EQ(Run("--history 00000000-0000-0000-0000-000000000000", &out), 1) << out;
  EXPECT_EQ(Run("--history", &out), 2) << out;
}

}  // namespace
}  // namespace vlm
