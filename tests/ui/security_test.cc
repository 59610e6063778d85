// The main window's guards over every command, the settings pages included:
// the form token, the Host and Origin checks and the bound on bodies. A
// refused request must change nothing at all.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "settings_ui_fixture.h"
#include "ui/config_wizard_pages.h"
#include "ui/routes.h"

namespace vlm::test {
namespace {

// Route pairs a command address with the body that address would get from its own page; the two
// tests that refuse by token and by place both send this body.
struct Route {
  const char* path;
  httplib::Params form;  // what a real page would post, so that a missing guard would act
};

// Every address here aims at alert a1 or at a settings page, and each form holds values the page
// would accept. A refusal can then only come from the guard under test. The foreign-place test
// keeps just the "/settings/" entries of this list.
std::vector<Route> StateChangingRoutes() {
  return {
      {"/alert/a1/enable", {}},
      {"/alert/a1/disable", {}},
      {"/alert/a1/delete", {}},
      {"/alert/a1/duplicate", {}},
      {"/alert/a1/test", {}},
      {"/alert/a1/schedule",
       {{"pattern", "daily"},
        {"daily_mode", "every"},
        {"daily_days", "3"},
        {"start_date", "2030-01-01"},
        {"start_time", "08:00:00"},
        {"end_time", "17:00"},
        {"range", "none"},
        {"action", "save"}}},
      {"/import", {}},
      {"/import/confirm", {{"pending", "x"}}},
      {"/exit", {}},
      {"/settings/delivery",
       {{"plugin", kNoneSenderKey},
        {"shown", kNoneSenderKey},
        {"configuration", "none"},
        {"action", "save"}}},
      {"/settings/logs", {{"logClean", "3"}, {"logData", "100"}}},
      {"/settings/email",
       {{"From", "intruder@example.org"},
        {"Name", "Intruder"},
        {"server", "evil.example"},
        {"security", "none"},
        {"user", "u"},
        {"password", "p"},
        {"relayUrl", ""}}},
      {"/settings/notifications", {}},
      {"/settings/preferences", {{"threadAmount", "7"}, {"desktopNotify", "1"}}},
  };
}

// Each test starts with one saved and queued alert, a1, and a snapshot of the settings values.
// ExpectUntouched compares the end state against both.
class SecurityTest : public SettingsUiTest {
 protected:
  void SetUp() override {
    SettingsUiTest::SetUp();
    // Alert a1 must exist for the /alert/a1/... commands to have something to enable, delete,
    // duplicate or test. Without it a missing guard could still leave everything unchanged.
    SaveAlert("a1", "Guarded");
    // The snapshot is taken after the alert is saved, so only what the requests do afterwards
    // counts as a change.
    before_ = Values();
  }
  // Nothing a refused request could have touched has changed.
  void ExpectUntouched(const std::string& what) {
    // One check for each kind of effect: registry values for the settings pages, quit_ for /exit,
    // the queue for disable and delete, delivery.sys for the delivery page, and the autostart
    // entry for preferences.
    EXPECT_EQ(Values(), before_) << what;
    EXPECT_FALSE(quit_.load()) << what;
    EXPECT_TRUE(engine_->IsQueued("a1")) << what;
    EXPECT_FALSE(std::filesystem::exists(folders().data + "/delivery.sys")) << what;
    // Saving preferences without the autostart box removes this entry, so a preferences post that
    // got through would show here.
    EXPECT_TRUE(std::filesystem::exists(AutostartEntry())) << what;
    // Counts the ".pts" files in the data folder. Delete would leave 0, and duplicate or a
    // confirmed import would leave 2.
    int alerts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folders().data)) {
      alerts += entry.path().extension() == ".pts";
    }
    EXPECT_EQ(alerts, 1) << what;
  }
  // Snapshot of Values() taken in SetUp.
  std::map<std::string, std::string> before_;
};

// For each command, three refused forms are sent: no token, a wrong token, and a multipart body
// without a token. The state check runs after each command, so a failure names the route that
// acted.
TEST_F(SecurityTest, EveryCommandWithoutTheFormTokenIsRefused) {
  for (const Route& route : StateChangingRoutes()) {
    // The wrong token has exactly the real token's length, so a check on length alone would not
    // turn it away.
    const std::pair<const char*, httplib::Params> attempts[] = {
        {"no token", route.form},
        {"a wrong token",
         [&] {
           httplib::Params form = route.form;
           // Params is a multimap, so emplace adds the token beside the page's own fields.
           form.emplace("token", std::string(ui_->token().size(), 'x'));
           return form;
         }()},
    };
    for (const auto& [what, form] : attempts) {
      auto result = client_->Post(route.path, Browser(), form);
      ASSERT_TRUE(result) << route.path;
      EXPECT_EQ(result->status, 403) << route.path << " with " << what;
      // The refusal page must not carry the real token, or a refused caller could read it and try
      // again.
      EXPECT_FALSE(Contains(result->body, ui_->token())) << route.path;
    }
    // The token in a multipart body is checked the same way.
    httplib::MultipartFormDataItems upload = {{"file", "<alert_config/>", "x.vlm", ""}};
    for (const auto& [name, value] : route.form) upload.push_back({name, value, "", ""});
    auto result = client_->Post(route.path, Browser(), upload);
    ASSERT_TRUE(result) << route.path;
    EXPECT_EQ(result->status, 403) << route.path << " as multipart";
    // Runs inside the loop, so the first route that changed anything is the one reported.
    ExpectUntouched(route.path);
  }
}

// The route table itself, not a list kept by hand: every command in it has
// an address here and none acts without the form token, and the only routes
// that skip the token are the ones the cookie check lets a wizard frame reach.
TEST_F(SecurityTest, EveryCommandInTheRouteTableNeedsTheFormToken) {
  // One sample address for each POST route pattern. A route that matches none of these fails the
  // test. The final count ties the number of POST routes to the number of addresses, so an address
  // that matches no route also fails.
  const std::vector<std::string> commands = {
      "/alert/a1/enable",
      "/alert/a1/test",
      "/popups/close",
      "/alert/a1/schedule",
      "/exit",
      "/create/d1/source",
      "/alert/a1/properties/information",
      "/alert/a1/properties/delivery/send",
      "/settings/logs",
      "/update-notice/upgrade",
      "/update-notice/dismiss",
      "/infobox/1",
      "/alert/a1/publisher-update",
      "/import",
      "/import/url",
      "/import/confirm",
      "/wizard/w1/page",
      "/wizard/w1/cancel",
      "/wizard/w1/resume",
      "/setup/mail/m1",
      "/templates/reminder",
      "/templates/service/1",
      "/push-test",
      "/delivery/1/retry",
  };
  // A sample frame address: every frame route must match it, and IsWizardFramePath must accept it,
  // since frame routes are the ones exempt from the token.
  const std::string frame = "/wizard-frame/w1/page.html";
  // Only the route table is read here: its patterns, kinds and whether each has a handler.
  // Requests still go to the running server through client_, so this host, token, mutex and the
  // stub list pages are only what building the table needs.
  WebUiHost host;
  host.registry = &registry_;
  host.plugins = &plugins_;
  const std::string token = "x";
  std::mutex command_mutex;
  // The callback taking a string and a bool does nothing, because no handler built here is called.
  PageContext context{&host, &token, [](std::string, bool) {}, &command_mutex};
  const UiHandler stub = [](const httplib::Request&, httplib::Response&) {};
  // Ten stub handlers, one for each list page slot.
  const ListPages list{stub, stub, stub, stub, stub, stub, stub, stub, stub, stub};
  int checked = 0;
  for (const UiRoute& route : MainWindowRoutes(context, list)) {
    ASSERT_TRUE(route.handler) << route.pattern;
    const std::regex pattern(route.pattern);
    // Frame routes are reached without the cookie. They must therefore cover only wizard frame
    // addresses and are not posted to.
    if (route.kind == UiRoute::kFrame) {
      EXPECT_TRUE(std::regex_match(frame, pattern) && IsWizardFramePath(frame)) << route.pattern;
      continue;
    }
    // Routes that are not POST commands are skipped; only POST routes change state here.
    if (route.kind != UiRoute::kPost) continue;
    // regex_match matches the whole address, so a pattern must cover the sample from start to end.
    // The first matching address is used.
    const auto sample =
        std::find_if(commands.begin(), commands.end(),
                     [&](const std::string& path) { return std::regex_match(path, pattern); });
    ASSERT_NE(sample, commands.end()) << route.pattern << " has no address in this test";
    // An empty form: no token, but the browser headers and cookie are present, so the token check
    // alone has to refuse.
    auto result = client_->Post(*sample, Browser(), httplib::Params{});
    ASSERT_TRUE(result) << *sample;
    EXPECT_EQ(result->status, 403) << *sample;
    EXPECT_FALSE(Contains(result->body, ui_->token())) << *sample;
    // Counts routes, not addresses: two routes that share one address would raise the count past
    // the number of distinct samples matched.
    ++checked;
  }
  // Equal only when the POST routes and the sample addresses are the same in number.
  EXPECT_EQ(checked, static_cast<int>(commands.size())) << "an address here matches no command";
  ExpectUntouched("commands without the form token");
}

TEST_F(SecurityTest, SettingsPagesRefuseForeignPlacesAndMissingCookies) {
  // The server's real port is used, so "foreign host" differs from the real host only by name.
  const std::string port = std::to_string(ui_->port());
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  // The first case drops every header. Each other case keeps the valid cookie and changes one
  // thing: the Host name, the Origin name, or only the Origin port (1 in place of the server's).
  const Case cases[] = {
      {"no cookie", {}},
      {"foreign host", {{"Cookie", Cookie()}, {"Host", "attacker.example:" + port}}},
      {"foreign origin", {{"Cookie", Cookie()}, {"Origin", "http://attacker.example"}}},
      {"origin of another port", {{"Cookie", Cookie()}, {"Origin", "http://127.0.0.1:1"}}},
  };
  for (const Route& route : StateChangingRoutes()) {
    // rfind with position 0 is a prefix test, so only "/settings/..." addresses are kept.
    if (std::string(route.path).rfind("/settings/", 0) != 0) continue;
    for (const Case& c : cases) {
      httplib::Params form = route.form;
      // The real token is added, so the 403 must come from the cookie, Host or Origin check and
      // not from the token.
      form.emplace("token", ui_->token());
      auto posted = client_->Post(route.path, c.headers, form);
      ASSERT_TRUE(posted) << route.path;
      EXPECT_EQ(posted->status, 403) << route.path << " POST, " << c.what;
      auto shown = client_->Get(route.path, c.headers);
      ASSERT_TRUE(shown) << route.path;
      EXPECT_EQ(shown->status, 403) << route.path << " GET, " << c.what;
      EXPECT_FALSE(Contains(shown->body, "name=\"From\"")) << route.path;
    }
  }
  ExpectUntouched("foreign requests");
}

TEST_F(SecurityTest, BodiesOverTheBoundAreRefusedWhole) {
  // A single 200,000-byte value, far above the bound, so the whole body is refused with 413 before
  // any field is read.
  const std::string big(200'000, 'a');
  for (const char* path : {"/settings/email", "/settings/logs", "/alert/a1/schedule"}) {
    // The body carries the real token and fields the logs page reads, so a handler that parsed
    // part of the body would have something to save.
    auto form = client_->Post(
        path, Browser(),
        httplib::Params{
            {"token", ui_->token()}, {"Name", big}, {"logClean", "3"}, {"logData", "1"}});
    ASSERT_TRUE(form) << path;
    EXPECT_EQ(form->status, 413) << path;
    // The same fields as multipart parts, so the bound covers both body encodings.
    httplib::MultipartFormDataItems upload = {{"token", ui_->token(), "", ""},
                                              {"Name", big, "", ""}};
    auto multipart = client_->Post(path, Browser(), upload);
    ASSERT_TRUE(multipart) << path;
    EXPECT_EQ(multipart->status, 413) << path;
  }
  // A 413 must also leave the registry, the queue and the files as they were.
  ExpectUntouched("large bodies");
}

}  // namespace
}  // namespace vlm::test
