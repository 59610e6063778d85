// The web-page and file sources as the host sees them: through the registry,
// with the program's own module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "http_test_server.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "plugins/file_source.h"
#include "plugins/url_source.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::CannedResponse;
using test::ReceivedRequest;

constexpr char kProgram[] = "/usr/lib/velmorant/velmorant";
// Key of the message-file formatter. The cleanup test below expects it to share the file source's
// clean-up entry.
constexpr char kMessageFileKey[] = "ECF206C4-A1BA-44bd-A57D-8CF757949B74";

// Puts a context in place for one test and restores the default after it.
class ContextScope {
 public:
  // Installs a const copy of the given context. The destructor installs nullptr to bring the
  // default back for later tests.
  explicit ContextScope(const BuiltinContext& context) {
    SetBuiltinContext(std::make_shared<const BuiltinContext>(context));
  }
  ~ContextScope() { SetBuiltinContext(nullptr); }
};

// Only the address is set; every other field keeps the UrlSourceConfig defaults.
std::string UrlConfig(const std::string& url) {
  UrlSourceConfig config;
  config.url = url;
  return WriteUrlSourceConfig(config);
}

// delete_file defaults to false, so Cleanup keeps the file unless a test asks otherwise.
std::string FileConfig(const std::string& path, bool delete_file = false) {
  FileSourceConfig config;
  config.path = path;
  config.delete_file = delete_file;
  return WriteFileSourceConfig(config);
}

class SourceEntriesTest : public ::testing::Test {
 protected:
  // dir is declared before registry, so dir.path() already exists when the registry is built. Load
  // then runs once for each test.
  SourceEntriesTest() { registry.Load(); }
  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule(kProgram)};
};

TEST_F(SourceEntriesTest, WebPageBodyComesWithItsZeroByteAndErrorPagesAreData) {
  // "/abc" returns "abc", "/gone" returns a 404 with an HTML body, and any other path gets the
  // default response, which the table expects to yield no bytes.
  test::HttpTestServer server([](const ReceivedRequest& request) {
    CannedResponse response;
    if (request.target == "/abc") response.body = "abc";
    if (request.target == "/gone") {
      response.status = 404;
      response.body = "<html>gone</html>";
    }
    return response;
  });
  const struct {
    const char* path;
    std::string data;
  } cases[] = {
      {"/abc", std::string("abc\0", 4)},
      {"/empty", ""},
      {"/gone", std::string("<html>gone</html>\0", 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PluginCallResult r = registry.GetData(kUrlSourceKey, UrlConfig(server.Url(c.path)));
    ASSERT_TRUE(r.found);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.output, c.data);
  }
}

TEST_F(SourceEntriesTest, WebPageFailuresAreTheTextsOfTheirIds) {
  const struct {
    std::string configuration;
    int id;
  } cases[] = {
      {"<user>ann</user>", 175},  // no address
      {UrlConfig("http://" + std::string(100, 'h') + ".example/"), 175},
      {UrlConfig("http://127.0.0.1:1/"), 669},  // refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    const PluginCallResult r = registry.GetData(kUrlSourceKey, c.configuration);
    ASSERT_TRUE(r.found);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, Message(c.id));
    // On failure no partial output is returned.
    EXPECT_EQ(r.output, "");
  }
}

// The certificate setting reaches the request only through the context.
TEST_F(SourceEntriesTest, WebPageSourceUsesTheHttpOptionsOfTheContext) {
  // The test server speaks TLS. The first request is refused by default, and with the same message
  // id as a refused connection.
  test::HttpTestServer server(
      [](const ReceivedRequest&) {
        CannedResponse response;
        response.body = "secret";
        return response;
      },
      /*tls=*/true);
  const std::string config = UrlConfig(server.Url("/"));
  {
    const PluginCallResult r = registry.GetData(kUrlSourceKey, config);
    EXPECT_FALSE(r.ok) << "a self-signed certificate is refused by default";
    EXPECT_EQ(r.error, Message(669));
  }
  BuiltinContext context;
  context.http.insecure = true;
  // The scope lasts until the end of the test, and its destructor restores the default context.
  ContextScope scope(context);
  const PluginCallResult r = registry.GetData(kUrlSourceKey, config);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, std::string("secret\0", 7));
}

TEST_F(SourceEntriesTest, FileBytesComeAsTheyAreWithoutAZeroByte) {
  // The embedded zero byte checks that file bytes pass through untouched. No trailing zero byte is
  // appended, unlike the web-page source.
  test::WriteWhole(dir.File("binary"), std::string("a\0b", 3));
  test::WriteWhole(dir.File("empty"), "");
  const struct {
    std::string path;
    bool ok;
    std::string output;
  } cases[] = {
      {dir.File("binary"), true, std::string("a\0b", 3)},
      {dir.File("empty"), true, ""},
      {dir.File("missing"), false, "Unable to read the file " + dir.File("missing") + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PluginCallResult r = registry.GetData(kFileSourceKey, FileConfig(c.path));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.ok, c.ok);
    // A success is judged by its output and a failure by its error text.
    EXPECT_EQ(c.ok ? r.output : r.error, c.output);
  }
}

// Writes the file named by the program's last argument when it "starts" it.
class WritingStarter : public ProcessStarter {
 public:
  // Writes to the last argument, so it must only be used where the parameters end with the output
  // path. With no arguments, back() would have no element to return.
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string*) override {
    started.push_back(request);
    test::WriteWhole(request.arguments.back(), "written by " + request.program);
    *process = std::make_unique<Done>();
    return true;
  }
  std::vector<StartRequest> started;

 private:
  struct Done : Process {
    WaitResult Wait(std::chrono::milliseconds) override { return {true, 0}; }
  };
};

TEST_F(SourceEntriesTest, FileSourceStartsTheProgramThroughTheContextThenReads) {
  WritingStarter starter;
  BuiltinContext context;
  context.processes = &starter;
  ContextScope scope(context);
  FileSourceConfig config;
  config.path = dir.File("out.txt");
  config.app = "/opt/tools/fetch";
  // The path is quoted so it survives the argument split as one argument. The check below shows
  // the quotes are removed.
  config.param = "--to \"" + config.path + "\"";
  const PluginCallResult r = registry.GetData(kFileSourceKey, WriteFileSourceConfig(config));
  EXPECT_TRUE(r.ok) << r.error;
  // The source starts the program first and only then reads the path, so the bytes written by the
  // starter come back.
  EXPECT_EQ(r.output, "written by /opt/tools/fetch");
  ASSERT_EQ(starter.started.size(), 1u);
  EXPECT_EQ(starter.started[0].arguments, (std::vector<std::string>{"--to", config.path}));
}

// The message-file formatter shares the file source's clean-up entry.
TEST_F(SourceEntriesTest, CleanupDeletesTheFileOnlyWhenAsked) {
  // Both keys must reach the same clean-up behaviour.
  for (const char* key : {kFileSourceKey, kMessageFileKey}) {
    SCOPED_TRACE(key);
    const auto record = registry.Find(key);
    ASSERT_NE(record, nullptr);
    const std::string path = dir.File("data.txt");
    test::WriteWhole(path, "x");
    // Without delete_file, Cleanup still reports success but leaves the file in place.
    EXPECT_TRUE(record->Cleanup(FileConfig(path, false)));
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "kept without delete_file";
    EXPECT_TRUE(record->Cleanup(FileConfig(path, true)));
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "deleted with delete_file";
    // Deleting a file that is already gone still returns true.
    EXPECT_TRUE(record->Cleanup(FileConfig(path, true))) << "a missing file is no failure";
  }
}

TEST_F(SourceEntriesTest, DescriptionsAndNoDialogEntries) {
  const struct {
    const char* key;
    std::string configuration;
    const char* description;
    std::string specific;
  } cases[] = {
      {kUrlSourceKey, UrlConfig("www.example.com\\news"),
       "Gets the information from an Internet address",
       "Gets the information from the web site: www.example.com"},
      {kUrlSourceKey, "<user>ann</user>", "Gets the information from an Internet address",
       "Gets the information from an Internet address"},
      {kFileSourceKey, FileConfig("/var/tmp/a<b.txt"), "Gets the information from a file",
       "Gets the information from the file: /var/tmp/a<b.txt"},
      {kFileSourceKey, "<app>x</app>", "Gets the information from a file",
       "Gets the information from a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    const auto record = registry.Find(c.key);
    ASSERT_NE(record, nullptr);
    std::string text, error;
    ASSERT_TRUE(record->Description(&text, &error)) << error;
    EXPECT_EQ(text, c.description);
    ASSERT_TRUE(record->SpecificDescription(c.configuration, &text, &error)) << error;
    EXPECT_EQ(text, c.specific);
    // The web UI edits these configurations itself.
    EXPECT_FALSE(record->ShowProperty(c.configuration, &text, &error));
    // Both the property dialog and the wizard fail with the same message id.
    EXPECT_EQ(error, Message(589));
    EXPECT_FALSE(record->Wizard(&text, &error));
    EXPECT_EQ(error, Message(589));
  }
}

}  // namespace
}  // namespace vlm
