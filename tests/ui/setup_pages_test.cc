// The wizards of imports, the e-mail setup and the templates, over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "engine/alert_file.h"
#include "engine/alert_import.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "plugins/file_source.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "ui/setup_messages.h"
#include "ui/web_server.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using test::Contains;

// A fake mail reader for the connection test: records what it was asked to
// start and ends with the exit code it is given.
class FakeStarter : public ProcessStarter {
 public:
  // A process that has already ended: Wait returns at once with the given code, whatever the
  // timeout.
  struct Done : Process {
    int code;
    explicit Done(int c) : code(c) {}
    WaitResult Wait(std::chrono::milliseconds) override { return {true, code}; }
  };
  // The request is recorded before anything else, so a start that fails is recorded too.
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string* error) override {
    started.push_back(request);
    // A negative exit_code stands for a program that cannot start: Start fails with the error
    // "missing".
    if (exit_code < 0) {
      *error = "missing";
      return false;
    }
    *process = std::make_unique<Done>(exit_code);
    return true;
  }
  // The code the next started process ends with; the test sets it before each run.
  int exit_code = 0;
  std::vector<StartRequest> started;
};

// Runs the window with its own import inbox, so imports handed over from the command line appear
// in the list.
class SetupPagesTest : public test::WebUiFixture {
 protected:
  void Prepare(EngineSettings*, WebUiHost* host) override { host->inbox = &inbox_; }
  // Uploads a notification text; returns the wizard's address.
  std::string Upload(const std::string& text) {
    // The token travels as a multipart part beside the uploaded file.
    httplib::MultipartFormDataItems upload = {
        {"token", ui_->token(), "", ""}, {"file", text, "offer.vlm", "application/octet-stream"}};
    auto res = client_->Post("/import", Browser(), upload);
    // A successful upload redirects to the wizard, and its Location is returned.
    EXPECT_EQ(res->status, 303) << res->body;
    return res->get_header_value("Location");
  }
  // Reads every alert saved in the data folder.
  std::vector<AlertRecord> Saved() { return LoadAllAlerts(AlertStore{}, dir_.File("data")); }
  // Takes the 36 characters that follow the 22-character text name="pending" value=". Returns ""
  // when the summary has no such field, and then the confirm post has nothing to save.
  std::string Pending(const std::string& summary) {
    const size_t at = summary.find("name=\"pending\" value=\"");
    return at == std::string::npos ? "" : summary.substr(at + 22, 36);
  }
  // Counts every file and folder under temp, at any depth; 0 means a wizard left nothing behind.
  int TempEntries() const {
    int count = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_.File("temp"));
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      ++count;
    }
    return count;
  }

  ImportInbox inbox_;
};

// The shared alert body. USER_NAME and QUERY are the placeholders the wizards replace with
// answers.
constexpr char kBody[] =
    "<name>Watch USER_NAME</name>"
    "<information_source><plugin_key>55A9FBD7-7EA8-4614-9493-097CAD53FC35</plugin_key>"
    "<configuration>q=QUERY</configuration></information_source>";

TEST_F(SetupPagesTest, PageWizardAsksEachQuestionAndAppliesTheAnswers) {
  // Two question pages: the first replaces USER_NAME, and the second replaces QUERY and carries
  // wiz_mid and wiz_flag.
  const std::string text =
      std::string("<alert_config>") + kBody +
      "<config_wizard><wiz_page_count>2</wiz_page_count>"
      "<config_wiz_page><wiz_info>Your name?</wiz_info><wiz_replace>USER_NAME</wiz_replace>"
      "</config_wiz_page><config_wiz_page><wiz_info>Search for?</wiz_info>"
      "<wiz_replace>QUERY</wiz_replace><wiz_mid>[@mid@]</wiz_mid><wiz_flag>1<wiz_flag>"
      "</config_wiz_page></config_wizard></alert_config>";
  const std::string wizard = Upload(text);
  // rfind with position 0 checks that the address starts with "/wizard/".
  ASSERT_EQ(wizard.rfind("/wizard/", 0), 0u);
  auto page = Get(wizard);
  EXPECT_TRUE(Contains(page->body, "Alerter Configuration"));
  EXPECT_TRUE(Contains(page->body, "Your name?"));
  EXPECT_TRUE(Contains(page->body, "Next &gt;"));

  // An empty answer on page 0 is refused with the empty-answer message. A non-empty answer moves
  // on with 303.
  auto refused = Post(wizard + "/page", {{"page", "0"}, {"answer", ""}, {"action", "next"}});
  EXPECT_TRUE(Contains(refused->body, Message(msg::kWizardEmptyAnswer)));
  EXPECT_EQ(Post(wizard + "/page", {{"page", "0"}, {"answer", "ann"}, {"action", "next"}})->status,
            303);
  page = Get(wizard);
  EXPECT_TRUE(Contains(page->body, "Search for?"));
  EXPECT_TRUE(Contains(page->body, "Finish"));
  // An optional answer may stay empty: the placeholder goes away.
  auto summary = Post(wizard + "/page", {{"page", "1"}, {"answer", ""}, {"action", "next"}});
  EXPECT_TRUE(Contains(summary->body, "Watch ann")) << summary->body;
  // Nothing is saved until the pending import is confirmed.
  auto saved = Post("/import/confirm", {{"pending", Pending(summary->body)}});
  EXPECT_EQ(saved->status, 303);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].name, "Watch ann");
  EXPECT_EQ(Saved()[0].information_source.configuration, "q=");
}

TEST_F(SetupPagesTest, HtmlWizardRunsSandboxedAndItsFormsCarryTheAnswers) {
  const std::string text =
      std::string("<alert_config>") + kBody +
      "<html_config_wizard><html_wizard>"
      "<page><page_name>one.htm</page_name><content><>form method=post action=two.htm>"
      "</content><prerep_name>q</prerep_name><prerep_string>[$(prerep_old)]</prerep_string></page>"
      "<page><page_name>two.htm</page_name><content>second page</content></page>"
      "<page><page_name>../escape.htm</page_name><content>never</content></page>"
      "</html_wizard></html_config_wizard></alert_config>";
  const std::string wizard = Upload(text);
  // Drops the 8 characters of "/wizard/" to leave the wizard id.
  const std::string id = wizard.substr(8);
  auto holder = Get(wizard);
  // The frame may run scripts and post forms but gets no same-origin access. The holder page's
  // policy only allows frames from the window itself.
  EXPECT_TRUE(Contains(holder->body, "sandbox=\"allow-scripts allow-forms\""));
  EXPECT_FALSE(Contains(holder->body, "allow-same-origin"));
  EXPECT_TRUE(Contains(holder->get_header_value("Content-Security-Policy"), "frame-src 'self'"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.htm")));

  // The frame's requests come without the cookie, from an opaque origin.
  const httplib::Headers sandbox = {{"Origin", "null"}, {"Sec-Fetch-Mode", "navigate"}};
  auto first = client_->Get("/wizard-frame/" + id + "/one.htm", sandbox);
  ASSERT_EQ(first->status, 200);
  EXPECT_TRUE(Contains(first->body, "<form method=post action=two.htm>"));
  // The frame's own policy starts with the sandbox directive, so the page stays sandboxed even
  // when opened outside the frame.
  EXPECT_EQ(first->get_header_value("Content-Security-Policy")
                .rfind("sandbox allow-scripts allow-forms;", 0),
            0u);
  // Exactly one X-Frame-Options header, with the value SAMEORIGIN.
  EXPECT_EQ(first->get_header_value_count("X-Frame-Options"), 1u);
  EXPECT_EQ(first->get_header_value("X-Frame-Options"), "SAMEORIGIN");
  // Nothing else gets in that way.
  EXPECT_EQ(
      client_->Get("/wizard-frame/" + id + "/one.htm", {{"Origin", "http://evil.example"}})->status,
      403);
  // An unknown wizard id gives 404.
  EXPECT_EQ(client_->Get("/wizard-frame/nosuchwizard/one.htm", sandbox)->status, 404);
  // A request without the opaque "null" origin that is not a navigation is answered 404.
  EXPECT_EQ(
      client_->Get("/wizard-frame/" + id + "/one.htm", {{"Sec-Fetch-Mode", "no-cors"}})->status,
      404);
  // The sandbox headers do not open the main window's own wizard page.
  EXPECT_EQ(client_->Get(wizard, sandbox)->status, 403);

  auto second = client_->Post("/wizard-frame/" + id + "/two.htm", sandbox,
                              "prekey=q&key=QUERY&val=+%20a%2Bb&key2=USER_NAME&val2=ann",
                              "application/x-www-form-urlencoded");
  EXPECT_EQ(second->body, "second page");
  EXPECT_EQ(Get(wizard + "/state")->body, "{\"state\":\"running\"}");
  // finish.htm answers 204 with no content and ends the wizard; its page files are deleted.
  EXPECT_EQ(client_
                ->Post("/wizard-frame/" + id + "/finish.htm", sandbox, "",
                       "application/x-www-form-urlencoded")
                ->status,
            204);
  EXPECT_EQ(Get(wizard + "/state")->body, "{\"state\":\"finished\"}");
  EXPECT_EQ(TempEntries(), 0);  // the page files and their folder are gone

  // After finishing, the wizard's address shows the summary with the pending import.
  auto summary = Get(wizard);
  EXPECT_EQ(Post("/import/confirm", {{"pending", Pending(summary->body)}})->status, 303);
  ASSERT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Saved()[0].name, "Watch ann");
  EXPECT_EQ(Saved()[0].information_source.configuration, "q=[a+b]");
}

TEST_F(SetupPagesTest, CancellingLeavesNothingBehind) {
  const std::string text =
      std::string("<alert_config>") + kBody +
      "<html_config_wizard><html_wizard><page><page_name>one.htm</page_name><content>x</content>"
      "</page></html_wizard></html_config_wizard></alert_config>";
  const std::string wizard = Upload(text);
  const std::string id = wizard.substr(8);
  // Uploading writes the page files under temp.
  EXPECT_GT(TempEntries(), 0);
  const httplib::Headers sandbox = {{"Origin", "null"}};
  // cancel.htm asks the main window; the frame stays where it is.
  EXPECT_EQ(client_->Get("/wizard-frame/" + id + "/cancel.htm", sandbox)->status, 204);
  // cancel.htm only asks. The state waits in "ask-cancel" until the main window resumes or
  // cancels.
  EXPECT_EQ(Get(wizard + "/state")->body, "{\"state\":\"ask-cancel\"}");
  EXPECT_EQ(Post(wizard + "/resume")->status, 204);
  EXPECT_EQ(Get(wizard + "/state")->body, "{\"state\":\"running\"}");
  // Cancelling removes the page files and saves nothing. The state then reports "gone".
  auto cancelled = Post(wizard + "/cancel");
  EXPECT_TRUE(Contains(cancelled->body, "Wizard cancelled!"));
  EXPECT_EQ(TempEntries(), 0);
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(Get(wizard + "/state")->body, "{\"state\":\"gone\"}");
}

TEST_F(SetupPagesTest, ImportsHandedOverFromTheCommandLineWaitInTheList) {
  // Add returns the id under which the list offers the import, together with the path it came
  // from.
  const std::string id = inbox_.Add(
      std::string("<alert_config>") + kBody +
          "<config_wizard><wiz_page_count>1</wiz_page_count><config_wiz_page><wiz_info>Name?"
          "</wiz_info><wiz_replace>USER_NAME</wiz_replace></config_wiz_page></config_wizard>"
          "</alert_config>",
      "/home/ann/offer.vlm");
  auto list = Get("/");
  EXPECT_TRUE(Contains(list->body, "/import/handed/" + id));
  EXPECT_TRUE(Contains(list->body, "/home/ann/offer.vlm"));
  // Following the link starts the wizard and takes the import out of the inbox, so a second visit
  // gives 404.
  auto started = Get("/import/handed/" + id);
  EXPECT_EQ(started->status, 303);
  EXPECT_TRUE(inbox_.List().empty());
  EXPECT_EQ(Get("/import/handed/" + id)->status, 404);
}

TEST_F(SetupPagesTest, ImportFromAWebAddressNeedsHttpOrHttps) {
  // A file address, an FTP address and a bare word are each refused with the same message.
  for (const char* address : {"file:///etc/passwd", "ftp://example.org/x.vlm", "example"}) {
    auto res = Post("/import/url", {{"address", address}});
    EXPECT_TRUE(Contains(res->body, Message(msg::kImportNeedsWebAddress))) << address;
  }
}

TEST_F(SetupPagesTest, MailSetupChecksTestsAndCreates) {
  auto page = Get("/setup/mail");
  EXPECT_TRUE(Contains(page->body, "Email Notification Setup"));
  // The form's action holds the setup's own address. The +8 skips the 8 characters of action=" and
  // the text runs to the next quote.
  const size_t at = page->body.find("action=\"/setup/mail/");
  ASSERT_NE(at, std::string::npos);
  const std::string action = page->body.substr(at + 8, page->body.find('"', at + 8) - at - 8);

  // A missing server, and keywords turned on with none given, are each refused with their own
  // message.
  auto refused = Post(action, {{"action", "ok"}, {"user", "ann"}});
  EXPECT_TRUE(Contains(refused->body, Message(msg::kMailNoServer)));
  refused = Post(
      action,
      {{"action", "ok"}, {"server", "pop.example.org"}, {"user", "ann"}, {"keywords_on", "1"}});
  EXPECT_TRUE(Contains(refused->body, Message(msg::kMailNoKeywords)));

  FakeStarter starter;
  const std::shared_ptr<const BuiltinContext> previous = GetBuiltinContext();
  auto context = std::make_shared<BuiltinContext>(*previous);
  context->processes = &starter;
  SetBuiltinContext(context);
  httplib::Params test = {{"action", "test"},
                          {"server", "pop.example.org"},
                          {"user", "ann"},
                          {"password", "pw"},
                          {"token", ui_->token()}};
  // The test answer is requested as JSON, with the token in the form.
  httplib::Headers json = Browser();
  json.emplace("Accept", "application/json");
  // Each exit code of the mail reader maps to its own message. -1 makes Start fail, which shows
  // the cannot-run message.
  for (const auto& [code, message] :
       std::vector<std::pair<int, int>>{{0, msg::kMailTestConnected},
                                        {2, msg::kMailTestNoConnection},
                                        {3, msg::kMailTestRefused},
                                        {9, msg::kMailTestBadAnswer},
                                        {-1, msg::kMailTestCannotRun}}) {
    starter.exit_code = code;
    auto res = client_->Post(action, json, test);
    EXPECT_TRUE(Contains(res->body, Message(message))) << code << ": " << res->body;
  }
  SetBuiltinContext(previous);
  ASSERT_FALSE(starter.started.empty());
  const StartRequest& run = starter.started.front();
  // The first run starts "quib" from the program's folder with 5 arguments: the server first and
  // "/t" last. The fourth is a file named pop_... in temp.
  EXPECT_EQ(run.program, JoinPath(ParentFolder(ProgramPath()), "quib"));
  ASSERT_EQ(run.arguments.size(), 5u);
  EXPECT_EQ(run.arguments[0], "pop.example.org");
  EXPECT_EQ(run.arguments[4], "/t");
  EXPECT_EQ(run.arguments[3].rfind(dir_.File("temp") + "/pop_", 0), 0u);

  // Creating the alert needs no token in this form and answers 303. The alert reads the same file
  // that the connection test wrote, which is named after the new alert's id.
  auto created = Post(action, {{"action", "ok"},
                               {"server", "pop.example.org"},
                               {"user", "ann"},
                               {"password", "pw"},
                               {"scope", "brief"}});
  EXPECT_EQ(created->status, 303) << created->body;
  ASSERT_EQ(Saved().size(), 1u);
  const AlertRecord r = Saved()[0];
  EXPECT_EQ(r.name, "Email alert");
  const FileSourceConfig source = ReadFileSourceConfig(r.information_source.configuration);
  EXPECT_EQ(source.path, run.arguments[3]);  // the test and the notification share the file
  EXPECT_EQ(source.path, dir_.File("temp") + "/pop_" + r.id + ".txt");
  EXPECT_EQ(source.app, run.program);
}

TEST_F(SetupPagesTest, CalendarReminderAndServiceNotifications) {
  // An empty name is refused with the reminder's no-name message.
  auto refused = Post("/templates/reminder", {{"name", ""}, {"text", "x"}});
  EXPECT_TRUE(Contains(refused->body, Message(msg::kReminderNoName)));
  auto created = Post("/templates/reminder", {{"name", "Dentist <Tuesday>"},
                                              {"text", "Call the dentist"},
                                              {"pattern", "daily"},
                                              {"daily_days", "1"},
                                              {"start_date", "2030-01-02"},
                                              {"start_time", "09:00:00"},
                                              {"end_time", "10:00:00"},
                                              {"range", "count"},
                                              {"count", "1"}});
  EXPECT_EQ(created->status, 303) << created->body;
  ASSERT_EQ(Saved().size(), 1u);
  const AlertRecord r = Saved()[0];
  EXPECT_EQ(r.name, "Dentist <Tuesday>");
  EXPECT_EQ(r.send.key, kPopupSenderKey);
  const FileSourceConfig source = ReadFileSourceConfig(r.information_source.configuration);
  // The file source runs no program; the file holds the reminder text.
  EXPECT_EQ(source.app, "");
  EXPECT_EQ(test::ReadWhole(source.path), "Call the dentist");
  // In the reminder's own folder, recorded as made by it.
  EXPECT_EQ(ParentFolder(source.path), MadeFilesFolder(dir_.File("temp"), r.id));
  EXPECT_EQ(r.script_delete, source.path + "|");
  EXPECT_EQ(MadeFiles(RealDisk(), dir_.File("temp"), r.id), std::vector<std::string>{source.path});
  EXPECT_EQ(r.schedule.recur_amount, 1);

  // Without a serviceUrl value in the options key, the service template is refused.
  auto missing = Post("/templates/service/4");
  EXPECT_TRUE(Contains(missing->body, Message(msg::kServiceUrlMissing)));
  ASSERT_TRUE(
      registry_.SetValue(SettingsKey("options"), "serviceUrl", "http://127.0.0.1:1/svc", nullptr));
  // With the service address set, the template produces a summary that waits for confirmation like
  // any import.
  auto summary = Post("/templates/service/4");
  EXPECT_TRUE(Contains(summary->body, "Proverb Alert")) << summary->body;
  EXPECT_EQ(Post("/import/confirm", {{"pending", Pending(summary->body)}})->status, 303);
  ASSERT_EQ(Saved().size(), 2u);
  // Skips the reminder saved earlier and checks only the service alert: its source uses the
  // service address and "what=proverb", it sends by popup, and it has one test tagged GetitStatus.
  for (const AlertRecord& saved : Saved()) {
    if (saved.name != "Proverb Alert") continue;
    EXPECT_NE(
        saved.information_source.configuration.find("http://127.0.0.1:1/svc/getsrvc/getit.aspx"),
        std::string::npos);
    EXPECT_NE(saved.information_source.configuration.find("what=proverb"), std::string::npos);
    EXPECT_EQ(saved.send.key, kPopupSenderKey);
    ASSERT_EQ(saved.tests.size(), 1u);
    EXPECT_EQ(saved.tests[0].tag, "GetitStatus");
  }
}

}  // namespace
}  // namespace vlm
