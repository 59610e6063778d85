// The settings pages over HTTP: each writes only its own values, refuses
// bad input with its message while keeping what was typed, never shows a
// stored password, and hands what it can to the running program at once.
#include <filesystem>

#include "delivery/desktop_notify.h"
#include "platform/messages.h"
#include "settings_ui_fixture.h"
#include "ui/html.h"

namespace vlm::test {
namespace {

using Changes = std::map<std::string, std::string>;

// Builds a complete, valid email form and replaces only the named fields. For example,
// EmailForm({{"From", "nobody"}}) gives the defaults with From = "nobody".
httplib::Params EmailForm(
    std::initializer_list<std::pair<const std::string, std::string>> changes) {
  httplib::Params form = {{"From", "alerts@example.org"},
                          {"Name", "Alerts"},
                          {"server", "smtp.example.org:587"},
                          {"security", "starttls"},
                          {"user", "me"},
                          {"password", ""},
                          {"relayUrl", ""},
                          {"relayToken", ""}};
  for (const auto& [name, value] : changes) {
    // Params is a multimap: without the erase, emplace would leave both the default and the new
    // value in the form.
    form.erase(name);
    form.emplace(name, value);
  }
  return form;
}

// Helpers to save a settings page and read one back, over the window's own session.
class SettingsPagesTest : public SettingsUiTest {
 protected:
  // Posts a page and expects it saved: back to the page, which says so.
  void Save(const std::string& page, const httplib::Params& form) {
    auto result = Post("/settings/" + page, form);
    ASSERT_TRUE(result) << page;
    // A save answers 303. On any other status the body is printed, because it holds the page's
    // refusal message.
    ASSERT_EQ(result->status, 303) << page << ": " << result->body;
    // A saved page redirects to itself with "?saved=1", which makes it show the saved notice.
    ASSERT_EQ(result->get_header_value("Location"), "/settings/" + page + "?saved=1");
  }
  // Returns "" when there is no response, so the Contains checks that follow fail instead of
  // dereferencing a null result.
  std::string Page(const std::string& page) {
    auto result = Get("/settings/" + page);
    EXPECT_TRUE(result) << page;
    EXPECT_EQ(result->status, 200) << page;
    return result ? result->body : "";
  }
};

TEST_F(SettingsPagesTest, EachPageWritesOnlyItsOwnValues) {
  // The picture must exist on disk: a background path to a missing file is refused (see the case
  // with "/no/such/picture.jpg").
  const std::string picture = dir_.File("sunrise.png");
  WriteWhole(picture, "png");
  struct Case {
    const char* page;
    const char* title;
    httplib::Params form;
    Changes changed;  // every value that differs afterwards
  };
  // Worked cases. On logs, " 3 " is stored as "3", so surrounding spaces are trimmed. On
  // notifications, only notifyPlugin is posted, and the unposted notifyUpdate box is stored as
  // "0". On preferences, the unposted speakHelp and desktopNotify become "0", while autostart
  // changes a file and no registry value. The second preferences case repeats the first and adds
  // two fields, so only uiPort and httpInsecure differ.
  const Case cases[] = {
      {"logs",
       "Logs",
       {{"logClean", " 3 "}, {"logData", "200"}},
       {{"options\\logClean", "3"}, {"options\\logData", "200"}}},
      {"notifications",
       "Notifications",
       {{"notifyPlugin", "1"}},
       {{"options\\notifyUpdate", "0"}, {"options\\notifyPlugin", "1"}}},
      {"email",
       "Email",
       EmailForm({{"password", "pw1"}}),
       {{"mail\\From", "alerts@example.org"},
        {"mail\\Name", "Alerts"},
        {"mail\\server", "smtp.example.org:587"},
        {"mail\\security", "starttls"},
        {"mail\\user", "me"},
        {"mail\\password", "pw1"},
        {"mail\\relayUrl", ""},
        {"mail\\relayToken", ""}}},
      {"preferences",
       "Preferences",
       {{"threadAmount", "8"}, {"ownBackground", "1"}, {"background", picture}, {"autostart", "1"}},
       {{"options\\speakHelp", "0"},
        {"options\\background", picture},
        {"settings\\desktopNotify", "0"},
        {"settings\\threadAmount", "8"}}},
      {"preferences",
       "Preferences",
       {{"threadAmount", "8"},
        {"ownBackground", "1"},
        {"background", picture},
        {"autostart", "1"},
        {"uiPort", "8123"},
        {"httpInsecure", "1"}},
       {{"settings\\uiPort", "8123"}, {"options\\httpInsecure", "1"}}},
  };
  for (const Case& c : cases) {
    // The snapshot is taken per case, so each case's changes are measured on their own. Cases run
    // in order, which is why the second preferences case sees the first's values.
    const Changes before = Values();
    Save(c.page, c.form);
    Changes changed;
    // Keeps names that are new or whose value changed. A value that was removed would not show up
    // in this diff.
    for (const auto& [name, value] : Values()) {
      const auto was = before.find(name);
      if (was == before.end() || was->second != value) changed[name] = value;
    }
    EXPECT_EQ(changed, c.changed) << c.page;
    // The saved page must show message 3300 formatted with the page title.
    EXPECT_TRUE(Contains(Page(std::string(c.page) + "?saved=1"), FormatMessage(3300, c.title)))
        << c.page;
  }
  // The pages show what they stored.
  EXPECT_TRUE(Contains(Page("logs"), "name=\"logClean\" value=\"3\""));
  // notifyPlugin was posted and stays checked. notifyUpdate was left out and is shown unchecked.
  EXPECT_TRUE(Contains(Page("notifications"), "name=\"notifyPlugin\" value=\"1\" checked"));
  EXPECT_FALSE(Contains(Page("notifications"), "name=\"notifyUpdate\" value=\"1\" checked"));
  const std::string preferences = Page("preferences");
  // The picture path is HTML-escaped both where it is shown and in this check.
  EXPECT_TRUE(Contains(preferences, "value=\"" + HtmlEscape(picture) + "\""));
  EXPECT_TRUE(Contains(preferences, "name=\"autostart\" value=\"1\" checked"));
  EXPECT_FALSE(Contains(preferences, "name=\"desktopNotify\" value=\"1\" checked"));
  // The last preferences save left desktopNotify out, so desktop notifications are off.
  EXPECT_FALSE(DesktopNotifyEnabled(registry_));
  EXPECT_TRUE(std::filesystem::exists(AutostartEntry())) << "an unchanged box leaves the entry";
}

// Each refused post re-renders the page with status 200, the error notice and the typed field.
// Across all cases nothing is written.
TEST_F(SettingsPagesTest, RefusalsShowTheMessageAndKeepWhatWasTyped) {
  struct Case {
    const char* page;
    httplib::Params form;
    std::string message;
    std::string kept;  // a field as the refused page shows it
  };
  // 260 characters, one more than the 259 in the expected message.
  const std::string long_name(260, 'n');
  // Among the cases, port 99999 lies above the TCP range. In the case of the name with a line
  // break, the kept field checked is From, since the name with its CR LF is what gets refused.
  const Case cases[] = {
      {"logs",
       {{"logClean", "0"}, {"logData", "10"}},
       Message(3302),
       "name=\"logData\" value=\"10\""},
      {"logs", {{"logClean", "seven"}, {"logData", "10"}}, Message(3302), "value=\"seven\""},
      {"logs",
       {{"logClean", "7"}, {"logData", "-1"}},
       FormatMessage(3303, 1'000'000),
       "value=\"-1\""},
      {"email", EmailForm({{"From", "nobody"}}), Message(482), "value=\"nobody\""},
      {"email", EmailForm({{"Name", long_name}}), FormatMessage(3307, "sender name", 259),
       "value=\"" + long_name + "\""},
      {"email", EmailForm({{"Name", "Two\r\nLines"}}), FormatMessage(3308, "sender name"),
       "value=\"alerts@example.org\""},
      {"email", EmailForm({{"server", "smtp.example.org:99999"}}), Message(3309),
       "value=\"smtp.example.org:99999\""},
      {"email", EmailForm({{"server", "smtp example.org"}}), Message(3309), "value=\"me\""},
      {"email", EmailForm({{"security", "ssl"}}), Message(3310), "value=\"smtp.example.org:587\""},
      {"email", EmailForm({{"relayUrl", "ftp://relay.example"}}), Message(3311),
       "value=\"ftp://relay.example\""},
      {"preferences", {{"threadAmount", "0"}}, Message(3304), "value=\"0\""},
      {"preferences",
       {{"threadAmount", "5"}, {"uiPort", "70000"}},
       Message(4542),
       "value=\"70000\""},
      {"preferences",
       {{"threadAmount", "5"}, {"ownBackground", "1"}, {"background", ""}},
       Message(3305),
       "name=\"ownBackground\" value=\"1\" checked"},
      {"preferences",
       {{"threadAmount", "5"}, {"ownBackground", "1"}, {"background", "/no/such/picture.jpg"}},
       FormatMessage(3306, "/no/such/picture.jpg"),
       "value=\"/no/such/picture.jpg\""},
      {"delivery", {{"action", "save"}}, Message(3313), "name=\"plugin\""},
      {"delivery",
       {{"plugin", "NO-SUCH-KEY"}, {"shown", "NO-SUCH-KEY"}, {"action", "save"}},
       FormatMessage(3314, "NO-SUCH-KEY"),
       "name=\"plugin\""},
  };
  // One snapshot for all cases: no refusal may write a value.
  const Changes before = Values();
  for (const Case& c : cases) {
    auto result = Post(std::string("/settings/") + c.page, c.form);
    ASSERT_TRUE(result) << c.message;
    EXPECT_EQ(result->status, 200) << c.message;
    // The message must appear HTML-escaped inside the error notice, which carries role="alert".
    EXPECT_TRUE(
        Contains(result->body, "<p class=\"notice error\" role=\"alert\">" + HtmlEscape(c.message)))
        << c.message;
    EXPECT_TRUE(Contains(result->body, c.kept)) << c.message;
  }
  EXPECT_EQ(Values(), before);
  // Neither delivery refusal may create the default delivery file.
  EXPECT_FALSE(std::filesystem::exists(folders().data + "/delivery.sys"));
}

TEST_F(SettingsPagesTest, PasswordsAreNeverShownAndAnEmptyFieldKeepsThem) {
  // Saves a password, a relay address and a relay token. The page afterwards must show neither
  // secret, only the "unchanged" placeholder.
  Save("email", EmailForm({{"password", "s3cret-pass"},
                           {"relayUrl", "https://relay.example/"},
                           {"relayToken", "t0ken-value"}}));
  std::string page = Page("email");
  EXPECT_FALSE(Contains(page, "s3cret-pass"));
  EXPECT_FALSE(Contains(page, "t0ken-value"));
  EXPECT_TRUE(Contains(page, "placeholder=\"unchanged\""));

  // The running program delivers through the new values at once.
  auto context = GetBuiltinContext();
  // The built-in plug-ins' context already holds the new values, so deliveries use them without a
  // restart.
  EXPECT_EQ(context->mail_server, "smtp.example.org:587");
  EXPECT_EQ(context->mail_security, "starttls");
  EXPECT_EQ(context->mail_password, "s3cret-pass");
  EXPECT_EQ(context->relay_token, "t0ken-value");
  EXPECT_EQ(settings_.mail_sender().address, "alerts@example.org");

  // The password and relay token fields are empty here (the EmailForm defaults), which keeps the
  // stored values. relayUrl is posted again so the relay address does not change.
  Save("email", EmailForm({{"Name", "Renamed"}, {"relayUrl", "https://relay.example/"}}));
  EXPECT_EQ(Value("mail", "password"), "s3cret-pass");
  EXPECT_EQ(Value("mail", "relayToken"), "t0ken-value");
  EXPECT_EQ(Value("mail", "Name"), "Renamed");

  // A refused page does not send a typed password back either.
  auto refused = Post("/settings/email", EmailForm({{"From", "bad"}, {"password", "typed-pw"}}));
  // The refused page must not echo the password typed into it, and the stored password stays as it
  // was.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(Contains(refused->body, "typed-pw"));
  EXPECT_TRUE(Contains(refused->body, HtmlEscape(Message(3312))));
  EXPECT_EQ(Value("mail", "password"), "s3cret-pass");

  // clearPassword empties the stored password but leaves the relay token.
  Save("email", EmailForm({{"clearPassword", "1"}}));
  EXPECT_EQ(Value("mail", "password"), "");
  EXPECT_EQ(Value("mail", "relayToken"), "t0ken-value");
  // With no password stored, the page no longer offers the clear box.
  EXPECT_FALSE(Contains(Page("email"), "name=\"clearPassword\""));
}

TEST_F(SettingsPagesTest, LogDataReachesTheRunningProgram) {
  Save("logs", {{"logClean", "7"}, {"logData", "4096"}});
  // The running program's context gets the new log data value at once, as well as the registry.
  EXPECT_EQ(GetBuiltinContext()->log_data, 4096);
  EXPECT_EQ(Value("options", "logData"), "4096");
}

TEST_F(SettingsPagesTest, AutostartAndBackgroundFollowTheBoxes) {
  // The autostart entry exists before any save, so the page shows the box checked.
  ASSERT_TRUE(std::filesystem::exists(AutostartEntry()));
  EXPECT_TRUE(Contains(Page("preferences"), "name=\"autostart\" value=\"1\" checked"));
  // Without ownBackground, the background field is empty and disabled.
  EXPECT_TRUE(Contains(Page("preferences"),
                       "id=\"set-background\" name=\"background\" value=\"\" "
                       "spellcheck=\"false\" disabled"));
  // Leaving autostart out removes the entry. The background value becomes background.jpg in the
  // base folder, and desktopNotify turns on.
  Save("preferences", {{"threadAmount", "5"}, {"desktopNotify", "1"}});
  EXPECT_FALSE(std::filesystem::exists(AutostartEntry()));
  EXPECT_EQ(Value("options", "background"), folders().base + "/background.jpg");
  EXPECT_TRUE(DesktopNotifyEnabled(registry_));
  Save("preferences", {{"threadAmount", "5"}, {"autostart", "1"}});
  // Ticking autostart again writes the entry with the program path in quotes.
  EXPECT_TRUE(Contains(ReadWhole(AutostartEntry()), std::string("\"") + kProgram + "\""));
}

TEST_F(SettingsPagesTest, DefaultDeliveryPicksASenderThenSavesItsConfiguration) {
  // Before anything is chosen, the page shows message 3315.
  EXPECT_TRUE(Contains(Page("delivery"), HtmlEscape(Message(3315))));
  // Picking shows the plug-in's settings and writes nothing.
  auto picked = Post("/settings/delivery", {{"plugin", kNoneSenderKey}, {"action", "pick"}});
  // "pick" re-renders the page with the chosen plug-in recorded in "shown" and writes no file.
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->status, 200);
  EXPECT_TRUE(Contains(picked->body, "name=\"shown\" value=\"" + std::string(kNoneSenderKey)));
  EXPECT_FALSE(std::filesystem::exists(folders().data + "/delivery.sys"));

  // Fields of another plug-in than the one shown are never saved for it.
  auto switched = Post("/settings/delivery",
                       {{"plugin", kNoneSenderKey}, {"shown", kMailSenderKey}, {"action", "save"}});
  // "shown" names a different plug-in from "plugin", so the save is turned back with status 200
  // and no file is written.
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->status, 200);
  EXPECT_FALSE(std::filesystem::exists(folders().data + "/delivery.sys"));

  const Changes before = Values();
  Save("delivery", {{"plugin", kNoneSenderKey},
                    {"shown", kNoneSenderKey},
                    {"configuration", "none"},
                    {"action", "save"}});
  EXPECT_EQ(ReadDefaultDelivery(RealDisk(), folders().data), SlotText({kNoneSenderKey, "none"}));
  EXPECT_EQ(Values(), before) << "the delivery page wrote into the registry";
  EXPECT_TRUE(Contains(Page("delivery"), "value=\"" + std::string(kNoneSenderKey) + "\" selected"));
}

TEST_F(SettingsPagesTest, TheMenuLeadsToTheSettings) {
  // The list page links to /settings, and /settings redirects to the delivery page.
  auto list = Get("/");
  ASSERT_TRUE(list);
  EXPECT_TRUE(Contains(list->body, "<a href=\"/settings\""));
  auto settings = Get("/settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 303);
  EXPECT_EQ(settings->get_header_value("Location"), "/settings/delivery");
}

}  // namespace
}  // namespace vlm::test
