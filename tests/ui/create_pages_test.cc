// The new-notification wizard and the property sheets over HTTP, with the
// built-in plug-ins and the raw configuration editor.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "builtin/builtin_table.h"
#include "content/conditions.h"
#include "delivery/multi_delivery.h"
#include "delivery/popup_config.h"
#include "engine/alert_file.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "plugins/builtin_keys.h"
#include "test_support.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/web_server.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

// Plug-in key that these tests pick at the format step with configuration "none", and later expect
// in the saved record's format slot.
constexpr char kFormatNoneKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";

using test::Contains;

// Drives the pages with posts and follows each redirect's Location. dir_ holds the data folder
// that Saved reads back.
class CreatePagesTest : public test::WebUiFixture {
 protected:
  // Posts a step and expects to be sent to the next one.
  std::string Step(const std::string& path, httplib::Params form) {
    // A failed request yields "", so the next step posts to an empty path and fails there, rather
    // than dereferencing nothing.
    auto result = Post(path, std::move(form));
    EXPECT_TRUE(result) << path;
    if (!result) return "";
    // An accepted step answers 303. A 200 means the page came back with a refusal, so the body is
    // printed to show which one.
    EXPECT_EQ(result->status, 303) << path << "\n" << result->body;
    return result->get_header_value("Location");
  }
  // A hidden field's value in a page, as the browser posts it back.
  static std::string Hidden(const std::string& html, const std::string& name) {
    // Expects value to follow name directly inside the tag; with any other attribute order the
    // field is not found and "" is returned.
    const std::string marker = "name=\"" + name + "\" value=\"";
    const size_t at = html.find(marker);
    if (at == std::string::npos) return "";
    const size_t begin = at + marker.size();
    // The value ends at the next double quote; an escaped value carries its quotes as &quot;, so
    // it never contains a raw quote.
    std::string text = html.substr(begin, html.find('"', begin) - begin);
    // &amp; is undone last. Otherwise text posted as "&amp;lt;" would turn into "<" instead of
    // "&lt;".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
      // The search restarts just after each replaced character, so a character produced by a
      // replacement is never scanned again.
      for (size_t i = 0; (i = text.find(entity, i)) != std::string::npos; ++i) {
        text.replace(i, std::string(entity).size(), character);
      }
    }
    return text;
  }
  // Loads every record in the data folder, to check what the pages actually wrote.
  std::vector<AlertRecord> Saved() {
    AlertStore store;
    return LoadAllAlerts(store, dir_.File("data"));
  }
};

TEST_F(CreatePagesTest, TheWizardBuildsSavesAndSchedulesANotification) {
  // /create makes a draft and redirects to its page under /create/; at then follows each step's
  // Location.
  auto start = Get("/create");
  ASSERT_TRUE(start);
  ASSERT_EQ(start->status, 303);
  std::string at = start->get_header_value("Location");
  ASSERT_EQ(at.rfind("/create/", 0), 0u) << at;
  auto picker = Get(at);
  ASSERT_TRUE(picker);
  EXPECT_TRUE(Contains(picker->body, HtmlEscape(Message(msg::kPickInformation))));

  // A key that is no plug-in of the kind is refused with the picker's message.
  auto refused = Post(at, {{"picked_plugin", kMailSenderKey}, {"action", "next"}});
  ASSERT_TRUE(refused);
  // A mail sender's key posted at the information step is refused with the picker's message, and
  // the step is shown again.
  EXPECT_TRUE(Contains(refused->body, Message(msg::kUiPickPlugin)));

  // The none source with configuration "none" moves on to the tests step.
  at = Step(at, {{"picked_plugin", kNoneSourceKey}, {"action", "next"}});
  EXPECT_TRUE(Contains(at, "/source-settings")) << at;
  at = Step(at, {{"configuration", "none"}, {"action", "next"}});
  EXPECT_TRUE(Contains(at, "/tests")) << at;
  // Tests: one refused, one added; then on.
  auto no_tag = Post(at, {{"cmd", "add"}, {"cond_type", "8"}, {"cond_value", "5"}});
  ASSERT_TRUE(no_tag);
  // Type 8 without a tag is refused with 117, and the message appears escaped in the page.
  EXPECT_TRUE(Contains(no_tag->body, HtmlEscape(Message(117))));
  // The accepted add redirects back to the tests page, so the list is fetched with a separate Get.
  Step(at, {{"cmd", "add"}, {"cond_type", "4"}, {"cond_tag", "price"}});
  auto listed = Get(at);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(Contains(listed->body, "1- Test for a change in content"));
  // With no cmd, the tests page treats action "next" as leaving the step.
  at = Step(at, {{"action", "next"}});
  at = Step(at, {{"picked_plugin", kFormatNoneKey}, {"action", "next"}});
  at = Step(at, {{"configuration", "none"}, {"action", "next"}});
  at = Step(at, {{"picked_plugin", kNoneSenderKey}, {"action", "next"}});
  at = Step(at, {{"configuration", "none"}, {"action", "next"}});
  EXPECT_TRUE(Contains(at, "/schedule")) << at;

  httplib::Params schedule = {{"pattern", "daily"},       {"daily_mode", "every"},
                              {"daily_days", "0"},        {"start_date", "2030-01-02"},
                              {"start_time", "08:00:00"}, {"end_time", "18:00:00"},
                              {"range", "none"},          {"action", "next"}};
  auto invalid = Post(at, schedule);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 200);
  EXPECT_TRUE(Contains(invalid->body, HtmlEscape(Message(msg::kBadDayFrequency))));
  // Params is a multimap, so the old entry is erased first; emplacing alone would post daily_days
  // twice.
  schedule.erase("daily_days");
  schedule.emplace("daily_days", "2");
  // A two-day interval passes and leads to the name step; it is saved as schedule.interval 2.
  at = Step(at, schedule);
  EXPECT_TRUE(Contains(at, "/name")) << at;

  // A name of a single space counts as missing, and nothing is written to the data folder yet.
  auto unnamed = Post(at, {{"alert_name", " "}, {"action", "finish"}});
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(Contains(unnamed->body, Message(msg::kUiNameMissing)));
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(
      Step(at, {{"alert_name", "Watch <b>"}, {"alert_description", "d"}, {"action", "finish"}}),
      "/");

  const std::vector<AlertRecord> saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  const AlertRecord& r = saved[0];
  EXPECT_EQ(r.name, "Watch <b>");
  EXPECT_EQ(r.information_source, (PluginSlot{kNoneSourceKey, "none"}));
  EXPECT_EQ(r.format, (PluginSlot{kFormatNoneKey, "none"}));
  EXPECT_EQ(r.send, (PluginSlot{kNoneSenderKey, "none"}));
  // No step set a failure notice, yet the record holds the none sender's key there.
  EXPECT_EQ(r.fail_notice_config.key, kNoneSenderKey);
  ASSERT_EQ(r.tests.size(), 1u);
  EXPECT_EQ(r.tests[0], (Condition{kConditionChanged, "price", "", "", false}));
  EXPECT_EQ(r.schedule.interval, 2);
  // Finishing also queues the new notification with the engine.
  EXPECT_TRUE(engine_->IsQueued(r.id));
  auto list = Get("/");
  ASSERT_TRUE(list);
  // The list page reports the new name escaped, since the name contains markup.
  EXPECT_TRUE(Contains(list->body, HtmlEscape(FormatMessage(msg::kUiCreated, "Watch <b>"))));

  // The draft is gone once saved.
  auto gone = Get(at);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  // Once the draft is saved, its page answers 404 with the draft-gone message.
  EXPECT_TRUE(Contains(gone->body, Message(msg::kUiDraftGone)));
}

// A form that refuses shows again what was typed, with its message.
TEST_F(CreatePagesTest, ARefusedPluginFormKeepsWhatWasTyped) {
  auto start = Get("/create");
  ASSERT_TRUE(start);
  // The web-page source's own form is used, because it can refuse a setting.
  std::string at = Step(start->get_header_value("Location"),
                        {{"picked_plugin", kWebPageSourceKey}, {"action", "next"}});
  ASSERT_TRUE(Contains(at, "/source-settings")) << at;
  // An empty address is refused with message 103, and the user field is shown again with exactly
  // what was typed.
  auto refused = Post(at, {{"url_address", ""}, {"url_user", "typed-user"}, {"action", "next"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 200);
  EXPECT_TRUE(Contains(refused->body, Message(103)));
  EXPECT_TRUE(Contains(refused->body, "value=\"typed-user\"")) << refused->body;
}

TEST_F(CreatePagesTest, PropertySheetsShowEveryTabAndSaveOneOfThem) {
  AlertRecord r;
  r.id = "p1";
  r.name = "Sheet <one>";
  r.information_source = {kNoneSourceKey, "none"};
  r.format = {kFormatNoneKey, "none"};
  r.send = {kNoneSenderKey, "none"};
  r.schedule.start = Now() - kTicksPerDay;
  r.schedule.end = Now() + 365 * kTicksPerDay;
  std::string error;
  AlertStore store;
  // The record is written straight to the data folder, so the sheets open an existing notification
  // without going through the wizard.
  ASSERT_TRUE(SaveAlert(store, r, dir_.File("data"), &error)) << error;

  // Every tab must escape the name and hold a form that posts to the alert's test address.
  for (const char* tab : {"information", "status", "schedule", "tests", "delivery", "failure",
                          "delivery/format", "delivery/send"}) {
    auto page = Get(std::string("/alert/p1/properties/") + tab);
    ASSERT_TRUE(page) << tab;
    EXPECT_EQ(page->status, 200) << tab;
    EXPECT_TRUE(Contains(page->body, "Sheet &lt;one&gt;")) << tab;
    EXPECT_FALSE(Contains(page->body, "Sheet <one>")) << tab;
    EXPECT_TRUE(Contains(page->body, "action=\"/alert/p1/test\"")) << tab;
  }
  // A send limit of "x" fails the whole-number check. The message names the field's label and the
  // range 0 to 999999.
  auto bad = Post("/alert/p1/properties/delivery", {{"send_limit", "x"},
                                                    {"duplicate_check", "0"},
                                                    {"send_period", "0"},
                                                    {"info_gather_retry", "0"},
                                                    {"send_retry", "0"},
                                                    {"action", "save"}});
  ASSERT_TRUE(bad);
  EXPECT_TRUE(
      Contains(bad->body, FormatMessage(msg::kUiBadWholeNumber, "Send at most", 0, 999999)));
  // A valid save redirects to the same tab with saved=1. Only the delivery fields change, and the
  // name stays as it was.
  EXPECT_EQ(Step("/alert/p1/properties/delivery", {{"send_limit", "4"},
                                                   {"duplicate_check", "2"},
                                                   {"send_period", "0"},
                                                   {"info_gather_retry", "0"},
                                                   {"send_retry", "1"},
                                                   {"play_file", ""},
                                                   {"action", "save"}}),
            "/alert/p1/properties/delivery?saved=1");
  const AlertRecord saved = Saved().at(0);
  EXPECT_EQ(saved.send_limit, 4);
  EXPECT_EQ(saved.duplicate_check, 2);
  EXPECT_EQ(saved.send_retry, 1);
  EXPECT_EQ(saved.name, r.name);

  // Posting to an unknown id answers 404 with kUiNoSuchAlert, and no record is created.
  auto stale = Post("/alert/gone/properties/information", {{"alert_name", "x"},
                                                           {"picked_plugin", kNoneSourceKey},
                                                           {"picked_shown", kNoneSourceKey},
                                                           {"configuration", "none"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 404);
  EXPECT_TRUE(Contains(stale->body, FormatMessage(msg::kUiNoSuchAlert, "gone")));
  EXPECT_EQ(Saved().size(), 1u);
}

// Switched to multiple delivery, the sender becomes the first item; Change
// opens the pop-up sender's own form with its settings, and Save keeps what
// its OK read.
TEST_F(CreatePagesTest, MultipleDeliveryKeepsTheSenderAndEditsItemsInTheirOwnForms) {
  // These pop-up settings become the sender, and close_time 7 lets the item's form be recognised
  // later.
  PopupConfig popup;
  popup.is_tip = false;
  popup.close_time = 7;
  AlertRecord r;
  r.id = "m1";
  r.name = "Many ways";
  r.information_source = {kNoneSourceKey, "none"};
  r.format = {kFormatNoneKey, "none"};
  r.send = {kSendPopKey, WritePopupConfig(popup)};
  r.schedule.start = Now() - kTicksPerDay;
  r.schedule.end = Now() + 365 * kTicksPerDay;
  std::string error;
  AlertStore store;
  ASSERT_TRUE(SaveAlert(store, r, dir_.File("data"), &error)) << error;
  const std::string sheet = "/alert/m1/properties/delivery/send";
  const httplib::Params multi{{"picked_plugin", kSendMultiKey}, {"picked_shown", kSendMultiKey}};

  // Choosing the multi sender while picked_shown is the pop-up sender turns the current sender
  // into item 0. Its configuration is kept as it was, with 0, 0 and kEveryDay beside it.
  auto switched =
      Post(sheet,
           {{"picked_plugin", kSendMultiKey}, {"picked_shown", kSendPopKey}, {"action", "choose"}});
  ASSERT_TRUE(switched);
  // The item list travels in a hidden field, so each later post must send it back.
  std::string list = Hidden(switched->body, "multi_configuration");
  EXPECT_EQ(ReadMultiConfig(list),
            (std::vector<MultiItem>{{kSendPopKey, r.send.configuration, 0, 0, kEveryDay}}));

  httplib::Params change = multi;
  change.emplace("multi_configuration", list);
  // multi_change "0" opens item 0 in the pop-up sender's own form, filled from its configuration
  // (close_time 7, range 3 to 1000).
  change.emplace("multi_change", "0");
  auto opened = Post(sheet, change);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(Contains(opened->body,
                       "name=\"close_time\" min=\"3\" max=\"1000\" step=\"1\" "
                       "value=\"7\""))
      << opened->body;

  // The OK post sends back the hidden editing fields from the opened page together with the edited
  // pop-up fields. multi_step "item_ok" reads them into the item.
  httplib::Params ok = multi;
  for (const char* name : {"multi_configuration", "multi_editing", "multi_editing_key"}) {
    ok.emplace(name, Hidden(opened->body, name));
  }
  ok.emplace("auto_close", "1");
  ok.emplace("close_time", "9");
  ok.emplace("multi_step", "item_ok");
  auto back = Post(sheet, ok);
  ASSERT_TRUE(back);
  // Back at the item list, the pop-up form is no longer shown.
  EXPECT_FALSE(Contains(back->body, "name=\"close_time\""));

  // Save stores the list from the returned page as the multi sender's configuration.
  httplib::Params save = multi;
  save.emplace("multi_configuration", Hidden(back->body, "multi_configuration"));
  save.emplace("action", "save");
  EXPECT_EQ(Step(sheet, save), "/alert/m1/properties/delivery?saved=1");
  // The expected item is the original pop-up settings with close_time 9, written by the same
  // WritePopupConfig, so both strings match exactly.
  popup.close_time = 9;
  const AlertRecord saved = Saved().at(0);
  EXPECT_EQ(saved.send.key, kSendMultiKey);
  EXPECT_EQ(ReadMultiConfig(saved.send.configuration),
            (std::vector<MultiItem>{{kSendPopKey, WritePopupConfig(popup), 0, 0, kEveryDay}}));
}

}  // namespace
}  // namespace vlm
