#include "ui/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>

#include "builtin/builtin_table.h"
#include "delivery/run_open_post.h"
#include "engine/alert_file.h"
#include "engine/alert_import.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "plugins/file_source.h"
#include "test_support.h"
#include "ui/html.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

constexpr char kFormatNoneKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";

using test::Contains;

// A running web UI over a data folder of its own, with the built-in
// plug-ins and an engine whose workers do not run (queued jobs stay put).
class WebUiTest : public test::WebUiFixture {
 protected:
  void Prepare(EngineSettings* engine, WebUiHost*) override { engine->log_data = 4096; }

  // A notification that gathers nothing and sends nothing, due daily.
  AlertRecord Record(const std::string& id, const std::string& name) {
    AlertRecord r;
    r.id = id;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kFormatNoneKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.schedule.start = Now() - kTicksPerDay;
    r.schedule.end = Now() + 365 * kTicksPerDay;
    return r;
  }
  void Save(const AlertRecord& record) {
    std::string error;
    ASSERT_TRUE(SaveAlert(store(), record, dir_.File("data"), &error)) << error;
    engine_->Update(record);
  }
  AlertRecord Load(const std::string& id) {
    AlertRecord record;
    std::string error;
    EXPECT_TRUE(LoadAlertFile(store(), AlertFilePath(dir_.File("data"), id), {}, &record, &error))
        << id;
    return record;
  }
  AlertStore store() const {
    AlertStore s;
    s.base_folder = dir_.path();
    s.temp_folder = dir_.File("temp");
    return s;
  }
  int AlertFiles() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("data"))) {
      count += entry.path().extension() == ".pts";
    }
    return count;
  }
};

TEST_F(WebUiTest, RefusesRequestsWithoutTheTokenOrFromForeignPlaces) {
  Save(Record("a1", "Kept"));
  const std::string port = std::to_string(ui_->port());
  const std::string cookie = Cookie();
  const std::string wrong_cookie = "velmorant_token_" + port + "=" + std::string(72, 'x');
  struct Case {
    const char* what;
    std::string method;
    httplib::Headers headers;
    bool form_token;
  };
  const Case cases[] = {
      {"no cookie", "GET", {}, false},
      {"wrong cookie", "GET", {{"Cookie", wrong_cookie}}, false},
      {"cookie of another port", "GET", {{"Cookie", "velmorant_token_1=" + ui_->token()}}, false},
      {"foreign host (DNS rebinding)",
       "GET",
       {{"Cookie", cookie}, {"Host", "attacker.example:" + port}},
       false},
      {"loopback with another port", "GET", {{"Cookie", cookie}, {"Host", "127.0.0.1:1"}}, false},
      {"foreign origin", "POST", {{"Cookie", cookie}, {"Origin", "http://attacker.example"}}, true},
      {"opaque origin", "POST", {{"Cookie", cookie}, {"Origin", "null"}}, true},
      {"https origin of ours",
       "POST",
       {{"Cookie", cookie}, {"Origin", "https://127.0.0.1:" + port}},
       true},
      {"cookie but no form token", "POST", {{"Cookie", cookie}}, false},
      {"cookie and a wrong header token",
       "POST",
       {{"Cookie", cookie}, {"X-Velmorant-Token", std::string(72, 'x')}},
       true},
      {"form token but no cookie", "POST", {}, true},
  };
  for (const Case& c : cases) {
    httplib::Params form;
    if (c.form_token) form.emplace("token", ui_->token());
    httplib::Result result = c.method == "GET"
                                 ? client_->Get("/", c.headers)
                                 : client_->Post("/alert/a1/disable", c.headers, form);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, 403) << c.what;
    EXPECT_FALSE(Contains(result->body, "Kept")) << c.what;
    EXPECT_FALSE(Contains(result->body, ui_->token())) << c.what;
  }
  EXPECT_EQ(Load("a1").status.state, 0) << "a refused request changed the notification";

  // Our own origin, with the token in the header instead of the form.
  auto result = client_->Post("/alert/a1/disable",
                              {{"Cookie", cookie},
                               {"Origin", "http://localhost:" + port},
                               {"X-Velmorant-Token", ui_->token()}},
                              httplib::Params{});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(Load("a1").status.state, 1);
}

TEST_F(WebUiTest, EntryAddressSetsAStrictHttpOnlyCookieOnce) {
  const std::string entry = ui_->EntryUrl();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(ui_->port());
  ASSERT_EQ(entry.rfind(prefix, 0), 0u);
  auto result = client_->Get(entry.substr(prefix.size()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(result->get_header_value("Location"), "/");
  const std::string cookie = result->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind(Cookie() + ";", 0), 0u) << cookie;
  EXPECT_TRUE(Contains(cookie, "HttpOnly")) << cookie;
  EXPECT_TRUE(Contains(cookie, "SameSite=Strict")) << cookie;
  EXPECT_TRUE(Contains(cookie, "Path=/")) << cookie;

  result = client_->Get("/?token=" + std::string(72, 'a'));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
  EXPECT_FALSE(result->has_header("Set-Cookie"));

  result = Get("/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}

TEST_F(WebUiTest, EveryAnswerForbidsInlineScriptsAndSniffing) {
  const std::string paths[] = {"/", "/look/style.css", "/look/app.js", "/no-such-page",
                               "/alert/none/schedule"};
  std::vector<httplib::Result> results;
  for (const std::string& path : paths) results.push_back(Get(path));
  results.push_back(client_->Get("/"));  // refused
  const int statuses[] = {200, 200, 200, 404, 404, 403};
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(results[i]->status, statuses[i]) << i;
    const std::string csp = results[i]->get_header_value("Content-Security-Policy");
    EXPECT_TRUE(Contains(csp,
                         "default-src 'self'; script-src 'self'; style-src 'self'; "
                         "img-src 'self' data:; frame-ancestors 'none'"))
        << i << ": " << csp;
    EXPECT_EQ(results[i]->get_header_value("X-Content-Type-Options"), "nosniff") << i;
  }
  EXPECT_TRUE(Contains(results[1]->get_header_value("Content-Type"), "text/css"));
  EXPECT_TRUE(Contains(results[2]->get_header_value("Content-Type"), "javascript"));
  // The look folder serves its own files only.
  auto outside = Get("/look/..%2Fregistry.ini");
  ASSERT_TRUE(outside);
  EXPECT_NE(outside->status, 200);
}

// The base folder here is a bare temporary one, as with VELMORANT_HOME set
// elsewhere: the stylesheet and scripts come with the program, every one of
// them, as written.
TEST_F(WebUiTest, LookFilesComeWithTheProgramWhereverTheBaseFolderLies) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VELMORANT_LOOK_SOURCE)) {
    const std::string name = entry.path().filename().string();
    auto result = Get("/look/" + name);
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, 200) << name;
    EXPECT_TRUE(result->body == test::ReadWhole(entry.path().string())) << name;
    ++files;
  }
  EXPECT_GE(files, 5);
  auto missing = Get("/look/missing.css");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(WebUiTest, NamesAndRunLogsAreShownAsText) {
  // The page the notification gathers holds markup and a script.
  const std::string page = dir_.File("gathered.html");
  test::WriteWhole(page,
                   "<script>alert('gathered')</script><a href=\"javascript:alert(2)\">x</a> "
                   "more at https://example.com/news?a=1&b=2");
  AlertRecord record = Record("x1", "<script>alert('name')</script>");
  record.description = "<img src=x onerror=alert(3)>";
  FileSourceConfig source;
  source.path = page;
  record.information_source = {kFileSourceKey, WriteFileSourceConfig(source)};
  Save(record);

  auto list = Get("/");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  EXPECT_TRUE(Contains(list->body, "&lt;script&gt;alert(&#39;name&#39;)&lt;/script&gt;"));
  EXPECT_TRUE(Contains(list->body, "&lt;img src=x onerror=alert(3)&gt;"));
  EXPECT_FALSE(Contains(list->body, "<script>alert"));
  EXPECT_FALSE(Contains(list->body, "<img"));

  auto ran = Post("/alert/x1/test");
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->status, 303);
  auto run = Get(ran->get_header_value("Location"));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->status, 200);
  EXPECT_TRUE(Contains(run->body, "Processing the alerter - &lt;script&gt;alert(&#39;name&#39;)"));
  EXPECT_TRUE(Contains(run->body, "&lt;script&gt;alert(&#39;gathered&#39;)&lt;/script&gt;"));
  EXPECT_FALSE(Contains(run->body, "<script>alert"));
  EXPECT_FALSE(Contains(run->body, "href=\"javascript"));
  EXPECT_TRUE(Contains(run->body,
                       "<a href=\"https://example.com/news?a=1&amp;b=2\" "
                       "target=\"_blank\" rel=\"noopener noreferrer\">"));
  // The only scripts a page loads are the look folder's.
  size_t at = 0;
  int scripts = 0;
  while ((at = run->body.find("<script", at)) != std::string::npos) {
    EXPECT_TRUE(run->body.compare(at, 33, "<script src=\"/look/app.js\" defer>") == 0 ||
                run->body.compare(at, 35, "<script src=\"/look/popup.js\" defer>") == 0)
        << run->body.substr(at, 60);
    ++scripts;
    ++at;
  }
  EXPECT_EQ(scripts, 2);

  // The day's logs show the same, escaped.
  engine_->activity_log().Log("<b>activity</b> entry");
  auto activity = Get("/activity");
  ASSERT_TRUE(activity);
  ASSERT_EQ(activity->status, 200);
  EXPECT_TRUE(Contains(activity->body, "&lt;b&gt;activity&lt;/b&gt; entry"));
  EXPECT_TRUE(Contains(activity->body, "&lt;script&gt;alert(&#39;gathered&#39;)"));
  EXPECT_FALSE(Contains(activity->body, "<script>alert"));
}

// A stored file that no longer loads is named on the list, escaped, so the
// user knows it is there and why.
TEST_F(WebUiTest, ListNamesStoredFilesThatCannotBeRead) {
  Save(Record("x1", "Readable"));
  const std::string bad = dir_.File("data") + "/alert_<b>.pts";
  test::WriteWhole(bad, std::string(40, '\x7f'));
  auto list = Get("/");
  ASSERT_TRUE(list);
  EXPECT_TRUE(Contains(list->body, "Readable"));
  EXPECT_TRUE(Contains(list->body, "Stored notifications that could not be read (1)"));
  EXPECT_TRUE(Contains(list->body, "alert_&lt;b&gt;.pts"));
  EXPECT_EQ(test::ReadWhole(bad), std::string(40, '\x7f'));
}

TEST_F(WebUiTest, ListCommandsChangeTheFilesAndTheQueue) {
  Save(Record("e1", "Weather"));
  ASSERT_TRUE(engine_->IsQueued("e1"));

  auto result = Post("/alert/e1/disable");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(Load("e1").status.state, 1);
  EXPECT_FALSE(engine_->IsQueued("e1"));
  auto list = Get("/");
  EXPECT_TRUE(Contains(list->body, "The notification Weather was disabled."));
  EXPECT_TRUE(Contains(list->body, "Disabled"));

  result = Post("/alert/e1/enable");
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(Load("e1").status.state, 0);
  EXPECT_TRUE(engine_->IsQueued("e1"));

  result = Post("/alert/e1/duplicate");
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(AlertFiles(), 2);
  list = Get("/");
  EXPECT_TRUE(Contains(list->body, "Copy of Weather"));

  // Deleting removes the files, the queued job and the helper files the
  // import made, but never a file it did not make.
  test::TempDir elsewhere;
  std::string helper, reason;
  ASSERT_TRUE(
      WriteMadeFile(RealDisk(), dir_.File("temp"), "d1", "helper.sh", "echo", &helper, &reason))
      << reason;
  const std::string unmade = dir_.File("temp/unmade.sh");
  const std::string foreign = elsewhere.File("precious.txt");
  test::WriteWhole(unmade, "echo");
  test::WriteWhole(foreign, "keep me");
  AlertRecord doomed = Record("d1", "Doomed");
  doomed.script_delete =
      helper + "|" + unmade + "|" + foreign + "|" + dir_.File("registry.ini") + "|";
  Save(doomed);
  result = Post("/alert/d1/delete");
  EXPECT_EQ(result->status, 303);
  EXPECT_FALSE(std::filesystem::exists(AlertFilePath(dir_.File("data"), "d1")));
  EXPECT_FALSE(std::filesystem::exists(StatusFilePath(AlertFilePath(dir_.File("data"), "d1"))));
  EXPECT_FALSE(engine_->IsQueued("d1"));
  EXPECT_FALSE(std::filesystem::exists(helper));
  EXPECT_TRUE(std::filesystem::exists(unmade));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_EQ(AlertFiles(), 2);

  // Unknown ids and ids that try to leave the data folder change nothing.
  for (const char* path :
       {"/alert/nope/delete", "/alert/..%2F..%2Fregistry/delete", "/alert/e1.pts/disable"}) {
    result = Post(path);
    ASSERT_TRUE(result) << path;
    EXPECT_NE(result->status, 200) << path;
  }
  EXPECT_EQ(AlertFiles(), 2);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("registry.ini")));
}

TEST_F(WebUiTest, ExportDownloadsThePlainTextWithoutId) {
  AlertRecord record = Record("0f1e2d3c-export-id", "Stock: ACME/daily");
  Save(record);
  auto result = Get("/alert/0f1e2d3c-export-id/export");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Disposition"),
            "attachment; filename=\"Stock_ ACME_daily.vlm\"");
  EXPECT_FALSE(Contains(result->body, "0f1e2d3c-export-id"));
  EXPECT_FALSE(Contains(result->body, "<id>"));
  AlertRecord back;
  std::string error;
  ASSERT_TRUE(ParseAlertText(result->body, true, "", &back, &error)) << error;
  EXPECT_EQ(back.name, record.name);

  result = Get("/alert/missing/export");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
}

TEST_F(WebUiTest, ImportShowsWhatItWillRunBeforeSaving) {
  AlertRecord record = Record("ignored", "Mail check");
  FileSourceConfig source;
  source.path = "/tmp/mail.txt";
  source.app = "/usr/bin/fetch-mail";
  source.param = "--all";
  record.information_source = {kFileSourceKey, WriteFileSourceConfig(source)};
  RunConfig run;
  run.application = "HELPER";
  record.send = {kSendRunKey, WriteRunConfig(run)};
  std::string text = AlertText(record, true);
  // A script include writes the helper the sender runs; the file insists on
  // its own sender rather than the user's default delivery.
  const std::string include =
      "<nodefault>1</nodefault><script_include><script_code>rm -rf ~</script_code>"
      "<script_file>$(velmorant_temp)/helper.sh</script_file>"
      "<script_replace>HELPER</script_replace></script_include>";
  text.insert(text.find("</alert_config>"), include);
  httplib::MultipartFormDataItems upload = {{"token", ui_->token(), "", ""},
                                            {"file", text, "mail.vlm", "application/octet-stream"}};
  auto summary = client_->Post("/import", Browser(), upload);
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->status, 200);
  EXPECT_TRUE(
      Contains(summary->body, "Runs the program /usr/bin/fetch-mail with the parameters --all"));
  // The helper goes into the notification's own folder under temp.
  const std::string own = dir_.File("temp/includes/");
  const size_t named = summary->body.find("Runs the program " + own);
  ASSERT_NE(named, std::string::npos) << summary->body;
  const size_t from = named + std::string("Runs the program ").size();
  const std::string helper = summary->body.substr(from, summary->body.find('<', from) - from);
  EXPECT_EQ(helper.substr(helper.size() - 10), "/helper.sh");
  EXPECT_TRUE(Contains(summary->body, "Writes the file " + helper + " when imported"));
  EXPECT_TRUE(Contains(summary->body, "rm -rf ~"));
  EXPECT_EQ(AlertFiles(), 0) << "nothing is saved before the user says yes";
  EXPECT_FALSE(std::filesystem::exists(helper)) << "the preview wrote the script";

  const std::string marker = "name=\"pending\" value=\"";
  const size_t at = summary->body.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string pending = summary->body.substr(
      at + marker.size(), summary->body.find('"', at + marker.size()) - at - marker.size());
  auto saved = Post("/import/confirm", {{"pending", pending}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 303);
  EXPECT_EQ(AlertFiles(), 1);
  EXPECT_TRUE(std::filesystem::exists(helper));
  EXPECT_TRUE(Contains(Get("/")->body, "Success: Saved the alert Mail check."));

  // A pending import is taken once.
  auto again = Post("/import/confirm", {{"pending", pending}});
  ASSERT_TRUE(again);
  EXPECT_TRUE(Contains(again->body, Message(3012)));
  EXPECT_EQ(AlertFiles(), 1);
}

TEST_F(WebUiTest, ImportRefusesMalformedOversizedAndMissingFiles) {
  struct Case {
    std::string content;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {"<alert_config><id>x</id></alert_config>",
       HtmlEscape("Failed: Alert file is malformed; tag information_source has problems."), 200},
      {std::string(49'999 + 1, 'a'),
       "The file is too large for a notification (at most 49999 bytes).", 200},
      {"", HtmlEscape(Message(3011)), 200},
      {std::string(200'000, 'a'), "", 413},
  };
  for (const Case& c : cases) {
    httplib::MultipartFormDataItems upload = {{"token", ui_->token(), "", ""},
                                              {"file", c.content, "x.vlm", ""}};
    auto result = client_->Post("/import", Browser(), upload);
    ASSERT_TRUE(result) << c.content.size();
    EXPECT_EQ(result->status, c.status) << c.content.size();
    EXPECT_TRUE(Contains(result->body, c.message)) << c.content.size() << result->body;
  }
  EXPECT_EQ(AlertFiles(), 0);
}

httplib::Params ScheduleForm(
    std::initializer_list<std::pair<const std::string, std::string>> changes) {
  httplib::Params form = {{"pattern", "daily"},       {"daily_mode", "every"},
                          {"daily_days", "1"},        {"start_date", "2030-01-01"},
                          {"start_time", "08:00:00"}, {"end_time", "17:00"},
                          {"range", "date"},          {"end_date", "2030-12-31"},
                          {"action", "save"}};
  for (const auto& [name, value] : changes) {
    form.erase(name);
    if (!value.empty()) form.emplace(name, value);
  }
  return form;
}

TEST_F(WebUiTest, ScheduleSheetRefusesInvalidPatternsWithTheEditorsMessages) {
  Save(Record("s1", "Reminder"));
  const ScheduleRecord before = Load("s1").schedule;
  struct Case {
    httplib::Params form;
    int message;
  };
  const Case cases[] = {
      {ScheduleForm({{"daily_days", "0"}}), 2121},
      {ScheduleForm({{"end_time", "07:59:59"}}), 2122},
      {ScheduleForm({{"end_date", "2029-12-31"}}), 2123},
      {ScheduleForm({{"pattern", "weekly"}, {"weekly_weeks", "1"}}), 2124},
      {ScheduleForm({{"pattern", "monthly"},
                     {"monthly_mode", "day"},
                     {"monthly_day", "32"},
                     {"monthly_months", "1"}}),
       2125},
      {ScheduleForm({{"pattern", "monthly"},
                     {"monthly_mode", "day"},
                     {"monthly_day", "3"},
                     {"monthly_months", "0"}}),
       2127},
      {ScheduleForm({{"pattern", "yearly"},
                     {"yearly_mode", "day"},
                     {"yearly_month", "2"},
                     {"yearly_day", "30"}}),
       2128},
      {ScheduleForm({{"start_date", "2030-02-30"}}), 3013},
      {ScheduleForm({{"range", "count"}, {"count", "0"}}), 3014},
  };
  for (const Case& c : cases) {
    auto result = Post("/alert/s1/schedule", c.form);
    ASSERT_TRUE(result) << c.message;
    EXPECT_EQ(result->status, 200) << c.message;
    EXPECT_TRUE(Contains(result->body, HtmlEscape(Message(c.message)))) << c.message;
  }
  const ScheduleRecord after = Load("s1").schedule;
  EXPECT_EQ(after.start, before.start);
  EXPECT_EQ(after.type, before.type);
}

TEST_F(WebUiTest, ScheduleSheetSavesAndDescribesAValidPattern) {
  Save(Record("s2", "Reminder"));
  // "Check" shows the description line without saving.
  auto checked = Post("/alert/s2/schedule", ScheduleForm({{"pattern", "weekly"},
                                                          {"weekly_weeks", "2"},
                                                          {"action", "check"},
                                                          {"weekly_day", "1"}}));
  ASSERT_TRUE(checked);
  EXPECT_TRUE(Contains(checked->body,
                       "Gets processed every 2 week(s) on -Monday -"
                       " effective 01/01/2030 until 12/31/2030 at 08:00:00"));
  EXPECT_EQ(Load("s2").schedule.type, kScheduleDaily);

  httplib::Params form = ScheduleForm(
      {{"pattern", "weekly"}, {"weekly_weeks", "1"}, {"range", "count"}, {"count", "3"}});
  form.emplace("weekly_day", "1");
  form.emplace("weekly_day", "3");
  auto saved = Post("/alert/s2/schedule", form);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 303);
  const ScheduleRecord s = Load("s2").schedule;
  EXPECT_EQ(s.type, kScheduleWeekly);
  EXPECT_EQ(s.interval, 0b1010);
  EXPECT_EQ(s.frequency, 1);
  EXPECT_EQ(s.recur_amount, 3);
  // 1 January 2030 is a Tuesday: Wednesday the 2nd, Monday the 7th, Wednesday the 9th.
  EXPECT_EQ(StartOfDay(s.end), StartOfDay(test::At(2030, 1, 9)));
  EXPECT_EQ(TimeOfDay(s.end), 17 * 3600 * kTicksPerSecond);
  EXPECT_TRUE(Contains(Get("/")->body, "The schedule of Reminder was saved."));

  // A day above 28 is saved with the editor's warning.
  saved = Post("/alert/s2/schedule", ScheduleForm({{"pattern", "monthly"},
                                                   {"monthly_mode", "day"},
                                                   {"monthly_day", "30"},
                                                   {"monthly_months", "1"}}));
  EXPECT_EQ(saved->status, 303);
  EXPECT_EQ(Load("s2").schedule.interval, 30);
  EXPECT_TRUE(Contains(Get("/")->body, FormatMessage(2126, 30)));
}

TEST_F(WebUiTest, ExitAsksTheOwnerToStop) {
  auto refused = client_->Post("/exit", Browser(), httplib::Params{});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(quit_.load());
  auto result = Post("/exit");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(quit_.load());
}

TEST(WebUiSettingsTest, TokenAndPortComeFromTheRegistry) {
  test::TempDir dir;
  Registry registry(dir.File("registry.ini"));
  EXPECT_EQ(UiPortSetting(registry), 8573);
  std::string token, error;
  ASSERT_TRUE(EnsureUiToken(registry, &token, &error)) << error;
  EXPECT_GE(token.size(), 64u);
  std::string again;
  ASSERT_TRUE(EnsureUiToken(registry, &again, &error));
  EXPECT_EQ(again, token);

  // A token too weak to guard anything is replaced.
  const std::string key = SettingsKey("settings");
  ASSERT_TRUE(registry.SetValue(key, "uiToken", "secret", &error));
  ASSERT_TRUE(EnsureUiToken(registry, &again, &error));
  EXPECT_NE(again, "secret");
  EXPECT_NE(again, token);

  for (const auto& [value, port] : std::initializer_list<std::pair<const char*, int>>{
           {"9000", 9000}, {"0", 0}, {"70000", 8573}, {"abc", 8573}}) {
    ASSERT_TRUE(registry.SetValue(key, "uiPort", value, &error));
    EXPECT_EQ(UiPortSetting(registry), port) << value;
  }
}

TEST(WebUiStartTest, ATakenPortFailsAndStopsCleanly) {
  test::TempDir dir;
  Registry registry(dir.File("registry.ini"));
  WebUiHost host;
  host.registry = &registry;
  WebUi first(host);
  std::string error;
  ASSERT_TRUE(first.Start(0, &error)) << error;
  WebUi second(host);
  EXPECT_FALSE(second.Start(first.port(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(first.token(), second.token());
  first.Stop();
  first.Stop();
}

// A notification whose publisher keeps its source: the sheet says so, shows
// no source editor, and still saves a new name.
TEST_F(WebUiTest, AKeptSourceIsDescribedNotEditedAndTheNameStillSaves) {
  AlertRecord kept = Record("k1", "Template");
  kept.protect = 1;
  Save(kept);
  const auto page = Get("/alert/k1/properties/information");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Contains(page->body, "Kept by the publisher: the information source."));
  EXPECT_FALSE(Contains(page->body, "name=\"picked_plugin\""));
  const auto saved =
      Post("/alert/k1/properties/information",
           {{"alert_name", "Renamed"}, {"alert_description", ""}, {"action", "save"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 303) << saved->body;
  EXPECT_EQ(Load("k1").name, "Renamed");
  EXPECT_EQ(Load("k1").information_source, kept.information_source);
}

}  // namespace
}  // namespace vlm
