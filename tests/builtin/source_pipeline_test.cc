// Notifications that gather from a web page and from a file written by a
// script, run through the engine with the program's own module, and then
// through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builtin/builtin_table.h"
#include "engine/activity_log.h"
#include "engine/alert_file.h"
#include "engine/engine.h"
#include "engine/status_file.h"
#include "http_test_server.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::CannedResponse;
using test::ReceivedRequest;

// Format entry key given to every record here, with an empty configuration.
constexpr char kNoneFormatKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";

std::string UrlConfig(const std::string& url) {
  UrlSourceConfig config;
  config.url = url;
  return WriteUrlSourceConfig(config);
}

// The file source's configuration as its dialog writes it (the key order is
// fixed; file_source.h is not included because the engine names the same key).
std::string FileConfig(const std::string& path, const std::string& app, const std::string& param) {
  // The param carries double quotes around the output path, so each value goes through Escape.
  // delete_file is 0, so the written file stays after the run.
  return "<path>" + Escape(path) + "</path><app>" + Escape(app) + "</app><param>" + Escape(param) +
         "</param><wait>5</wait><delete_file>0</delete_file><format>0</format>";
}

// Pages "/item<n>" carry the price n * 10; anything else is a 404 page.
CannedResponse PricePage(const ReceivedRequest& request) {
  CannedResponse response;
  // rfind with position 0 is a prefix test. ReadInt parses what follows the five characters of
  // "/item", so "/item4" gives the price 40.
  if (request.target.rfind("/item", 0) == 0) {
    const int n = ReadInt(request.target.substr(5));
    response.body = StrPrintf("<html><price>%d</price></html>", n * 10);
  } else {
    response.status = 404;
    response.body = "<html>no such page</html>";
  }
  return response;
}

// Writes "<price>$1</price>" into the file $2, as a fetching program would.
std::string WriteScript(const test::TempDir& dir) {
  const std::string script = dir.File("fetch.sh");
  test::WriteWhole(script, "#!/bin/sh\nprintf '<price>%s</price>' \"$1\" > \"$2\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

class SourcePipelineTest : public ::testing::Test {
 protected:
  // The schedule window runs from 2024 to 2099, so the record is inside its window whenever the
  // test runs. Delivery and failure notice both use the none sender key.
  AlertRecord Record(const std::string& id, const std::string& source_key,
                     const std::string& configuration) {
    AlertRecord r;
    r.id = id;
    r.name = "Price " + id;
    r.information_source = {source_key, configuration};
    r.format = {kNoneFormatKey, ""};
    r.send = {kNoneSenderKey, ""};
    r.fail_notice_config = {kNoneSenderKey, ""};
    r.schedule.start = test::At(2024, 1, 1, 8, 0, 0);
    r.schedule.end = test::At(2099, 1, 1, 8, 0, 0);
    return r;
  }

  // dir_ holds the script and its output files, data_ the status files, and logs_ the run logs.
  // server_ is built fresh for each test and records every request.
  test::TempDir dir_;
  test::TempDir data_;
  test::TempDir logs_;
  test::HttpTestServer server_{&PricePage};
};

TEST_F(SourcePipelineTest, WebPageAndFileSourcesGatherThroughTheEngine) {
  // VELMORANT_BINARY is the real program's path, supplied by the build.
  PluginRegistry registry(dir_.path(), BuiltinModule(VELMORANT_BINARY));
  registry.Load();
  const std::string script = WriteScript(dir_);
  const std::string missing = dir_.File("never-written.txt");
  // Successes and failures are interleaved, and the results must come back in the same order as
  // these records.
  const std::vector<AlertRecord> records = {
      Record("web-1", kWebPageSourceKey, UrlConfig(server_.Url("/item1"))),
      Record("web-404", kWebPageSourceKey, UrlConfig(server_.Url("/nothing"))),
      Record("file-7", kFileSourceKey,
             FileConfig(dir_.File("out7.txt"), script, "70 \"" + dir_.File("out7.txt") + "\"")),
      Record("web-down", kWebPageSourceKey, UrlConfig("http://127.0.0.1:1/item2")),
      Record("file-missing", kFileSourceKey, FileConfig(missing, "", "")),
      Record("web-2", kWebPageSourceKey, UrlConfig(server_.Url("/item2"))),
  };
  struct Expected {
    RunOutcome outcome;
    std::string log_part;
  };
  // The 404 page still counts as gathered data, so that notification is sent.
  const std::map<std::string, Expected> expected = {
      {"web-1", {RunOutcome::kSent, "Information gathered : <html><price>10</price></html>"}},
      {"web-404", {RunOutcome::kSent, "Information gathered : <html>no such page</html>"}},
      {"file-7", {RunOutcome::kSent, "Information gathered : <price>70</price>"}},
      {"web-down",
       {RunOutcome::kFailed,
        "Unable to gather the information : Unable to send the http request."}},
      {"file-missing",
       {RunOutcome::kFailed,
        "Unable to gather the information : Unable to read the file " + missing + "."}},
      {"web-2", {RunOutcome::kSent, "Information gathered : <html><price>20</price></html>"}},
  };

  EngineSettings settings;
  settings.data_folder = data_.path();
  settings.log_folder = logs_.path();
  settings.temp_folder = data_.path();
  // A log_data of 200 is large enough for the logs to quote each whole page, for example the 30
  // characters of "<html><price>10</price></html>".
  settings.log_data = 200;
  std::vector<RunResult> results;
  {
    Engine engine(registry, RealDisk(), settings);
    results = engine.RunNow(records, 3);
  }  // the engine's end writes the statuses of the rescheduled notifications

  ASSERT_EQ(results.size(), records.size());
  for (size_t i = 0; i < results.size(); ++i) {
    const RunResult& result = results[i];
    SCOPED_TRACE(result.id);
    ASSERT_EQ(result.id, records[i].id);
    const Expected& e = expected.at(result.id);
    EXPECT_EQ(result.outcome, e.outcome);
    EXPECT_NE(result.run_log.find(e.log_part), std::string::npos) << result.run_log;
    const bool sent = e.outcome == RunOutcome::kSent;
    // A failed run's log must also say that a failure notice is being sent.
    if (!sent) {
      EXPECT_NE(result.run_log.find(Message(msg::kNoticeSending)), std::string::npos);
    }
    // The run log file written for each record must hold the same line as the returned run_log.
    const std::string log_file = test::ReadWhole(RunLogPath(logs_.path(), result.id, Now()));
    EXPECT_NE(log_file.find(e.log_part), std::string::npos) << log_file;
    AlertStatus status;
    // The status file sits beside the alert file built from data_ and the id. Every record gets a
    // query time, but only sent ones get a sent count and a sent time.
    ASSERT_TRUE(ReadStatusFile(RealDisk(), StatusFilePath(AlertFilePath(data_.path(), result.id)),
                               &status));
    EXPECT_NE(status.query_time, 0);
    EXPECT_EQ(status.sent_number, sent ? 1 : 0);
    EXPECT_EQ(status.sent_time != 0, sent);
  }
  // Only web-1, web-404 and web-2 reach server_: three GETs, each carrying the program's user
  // agent.
  int page_requests = 0;
  for (const ReceivedRequest& request : server_.Requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("User-Agent"), "Velmorant");
    ++page_requests;
  }
  EXPECT_EQ(page_requests, 3);
}

// The real program, as a user runs it: notifications imported from plain
// files, then `--run all`.
class SourceCommandLineTest : public SourcePipelineTest {
 protected:
  SourceCommandLineTest() {
    // Two workers for `--run all`; run logs quote what was gathered.
    test::WriteWhole(home_.File("registry.ini"),
                     "[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]\n"
                     "threadAmount=2\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\options]\n"
                     "logData=200\n");
  }

  // Runs the real program through the shell with its home, registry file and XDG folders pointed
  // into home_, merging stderr into stdout. Returns the exit code, or -1 if the pipe fails or the
  // program does not exit normally.
  int Run(const std::string& args, std::string* output) {
    const std::string command = "VELMORANT_HOME='" + home_.path() + "' VELMORANT_REGISTRY='" +
                                home_.File("registry.ini") + "' XDG_CONFIG_HOME='" +
                                home_.File("config") + "' XDG_DATA_HOME='" + home_.File("share") +
                                "' XDG_RUNTIME_DIR='" + home_.File("run") + "' '" +
                                VELMORANT_BINARY + "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    output->clear();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A plain notification file, as a user or a script writes it.
  std::string AlertFile(const std::string& name, const std::string& source_key,
                        const std::string& configuration) {
    // The notification configuration is escaped once more, to sit inside the alert markup. Lines
    // end with CRLF.
    const std::string path = dir_.File(name + ".vlm");
    // The same none block is used for both the send section and the failure-notice section.
    const std::string none = std::string("<plugin_key>") + kNoneSenderKey +
                             "</plugin_key><configuration></configuration>";
    test::WriteWhole(path,
                     "<alert_config>\r\n"
                     "<name>" +
                         name +
                         "</name>\r\n"
                         "<information_source><plugin_key>" +
                         source_key + "</plugin_key><configuration>" + Escape(configuration) +
                         "</configuration></information_source>\r\n"
                         "<format><plugin_key>" +
                         kNoneFormatKey +
                         "</plugin_key><configuration></configuration></format>\r\n"
                         "<send>" +
                         none +
                         "</send><nodefault>1</nodefault>\r\n"
                         "<fail_notice_config>" +
                         none +
                         "</fail_notice_config>\r\n"
                         "</alert_config>\r\n");
    return path;
  }

  // The run logs of the log folder, joined.
  std::string RunLogs() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(home_.File("log"))) {
      // Files whose names start with "alert_" are skipped, so only the other files of the log
      // folder, the run logs, are joined.
      if (entry.path().filename().string().rfind("alert_", 0) != 0) {
        all += test::ReadWhole(entry.path().string());
      }
    }
    return all;
  }

  test::TempDir home_;
};

TEST_F(SourceCommandLineTest, RunAllGathersFromTheWebPageAndTheScriptWrittenFile) {
  const std::string script = WriteScript(dir_);
  const std::string out_file = dir_.File("out.txt");
  std::string out;
  // Each import must exit with 0 before "--run all" is tried.
  ASSERT_EQ(Run("'" + AlertFile("WebPrice", kWebPageSourceKey, UrlConfig(server_.Url("/item4"))) +
                    "' SILENT_MODE_START",
                &out),
            0)
      << out;
  ASSERT_EQ(Run("'" +
                    AlertFile("FilePrice", kFileSourceKey,
                              FileConfig(out_file, script, "55 \"" + out_file + "\"")) +
                    "' SILENT_MODE_START",
                &out),
            0)
      << out;

  ASSERT_EQ(Run("--run all", &out), 0) << out;
  // The output of "--run all" lists each notification with its name and status between tabs.
  EXPECT_NE(out.find("\tWebPrice\tsent\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tFilePrice\tsent\n"), std::string::npos) << out;
  const std::string logs = RunLogs();
  EXPECT_NE(logs.find("Information gathered : <html><price>40</price></html>"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("Information gathered : <price>55</price>"), std::string::npos) << logs;
  // The script really ran, and its file stays because delete_file is 0.
  EXPECT_EQ(test::ReadWhole(out_file), "<price>55</price>");
  // Only the web notification fetches from server_, which is new for this test.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

}  // namespace
}  // namespace vlm
