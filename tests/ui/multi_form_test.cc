// The "Multiple Delivery" form: each step is a submit of the sheet that
// shows it, read back into the configuration.
#include <gtest/gtest.h>

#include "builtin/builtin_table.h"
#include "delivery/multi_delivery.h"
#include "delivery/popup_config.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "test_support.h"
#include "ui/page_messages.h"
#include "ui/plugin_forms.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

// A hidden field's value as the browser posts it.
std::string HtmlUnescapeForTest(std::string text) {
  // &amp; is replaced last, so an escaped entity such as &amp;lt; becomes &lt; rather than <.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    // After each replacement the search goes on one past it, so the inserted character is not
    // scanned again.
    for (size_t at = 0; (at = text.find(entity, at)) != std::string::npos; ++at) {
      text.replace(at, std::string(entity).size(), character);
    }
  }
  return text;
}

class MultiFormTest : public ::testing::Test {
 protected:
  // Loads the plug-ins so the form can list and render the other senders. It also links the
  // registry, host and context that render and read are given.
  MultiFormTest() {
    plugins_.Load();
    host_.plugins = &plugins_;
    context_.host = &host_;
  }
  // The fields the form shows for `items`, as a browser posts them back
  // unchanged, with `changes` on top.
  FormValues Posted(const std::vector<MultiItem>& items, const FormValues& changes) {
    // Each item is posted with a 00:00:00 start and end and all seven day boxes ticked. A
    // multi_day_N_none change instead leaves out every day box of item N, as if all were unticked.
    FormValues fields{{"multi_configuration", WriteMultiConfig(items)}};
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string n = std::to_string(i);
      fields.emplace("multi_start_" + n, "00:00:00");
      fields.emplace("multi_end_" + n, "00:00:00");
      for (int day = 0; day < 7; ++day) {
        if (changes.count("multi_day_" + n + "_none") == 0) {
          fields.emplace("multi_day_" + n + "_" + std::to_string(day), "1");
        }
      }
    }
    // A change replaces any default field of the same name. The _none markers only steer the loop
    // above and are never posted themselves.
    for (const auto& [name, value] : changes) {
      if (name.find("_none") == std::string::npos) {
        fields.erase(name);
        fields.emplace(name, value);
      }
    }
    return fields;
  }

  test::TempDir dir_;
  PluginRegistry plugins_{dir_.path(), BuiltinModule(VELMORANT_BINARY)};
  WebUiHost host_;
  PluginFormContext context_;
  // Null when no form is registered under the key; only the first test asserts that it is found.
  const PluginForm* form_ = FindPluginForm(kSendMultiKey);
};

TEST_F(MultiFormTest, RendersTheListWithItsColumnsAndChoices) {
  ASSERT_NE(form_, nullptr);
  const std::string html =
      form_->render(WriteMultiConfig({{kNoneSenderKey, "none", 90000, 170000, 2}}), context_);
  for (const char* part : {"Delivery descriptions", "Schedule Constraints", "Does nothing",
                           "only between 09:00 AM and 05:00 PM  on Mon", "Remove Last",
                           "Are you sure that you want to remove this delivery method?"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  // A list cannot hold itself.
  EXPECT_EQ(html.find("value=\"" + std::string(kSendMultiKey) + "\""), std::string::npos);
  // An empty configuration shows the empty-list message instead of rows.
  EXPECT_NE(form_->render("", context_).find(Message(kMultiListEmpty)), std::string::npos);
}

TEST_F(MultiFormTest, Steps) {
  // No window (both times 0) on every day: the item the add step creates.
  const MultiItem none{kNoneSenderKey, "none", 0, 0, kEveryDay};
  // Each case posts its items with the changes on top. For example, "window" ticks item 0's window
  // from 09:00 to 17:30, which reads back as 90000 and 173000. "Remove the only one" leaves an
  // empty list, yet it counts as a step and not as a refusal.
  const struct {
    const char* what;
    std::vector<MultiItem> items;
    FormValues changes;
    std::vector<MultiItem> result;  // empty: refused
    int refusal;                    // -1: a step that shows the form again with `result`
  } cases[] = {
      {"add", {}, {{"multi_step", "add"}, {"multi_add_key", kNoneSenderKey}}, {none}, -1},
      {"add itself",
       {none},
       {{"multi_step", "add"}, {"multi_add_key", kSendMultiKey}},
       {},
       msg::kPickSend},
      {"save an empty list", {}, {}, {}, kMultiListEmpty},
      {"window",
       {none},
       {{"multi_windowed_0", "1"}, {"multi_start_0", "09:00"}, {"multi_end_0", "17:30"}},
       {{kNoneSenderKey, "none", 90000, 173000, kEveryDay}},
       0},
      {"window backwards",
       {none},
       {{"multi_windowed_0", "1"}, {"multi_start_0", "17:00"}, {"multi_end_0", "09:00"}},
       {},
       kMultiStartAfterEnd},
      {"no weekday", {none}, {{"multi_day_0_none", "1"}}, {}, kMultiPickDay},
      {"remove unconfirmed",
       {none, none},
       {{"multi_step", "remove_last"}},
       {},
       kMultiRemoveQuestion},
      {"remove",
       {none, none},
       {{"multi_step", "remove_last"}, {"multi_remove_sure", "1"}},
       {none},
       -1},
      {"remove the only one",
       {none},
       {{"multi_step", "remove_last"}, {"multi_remove_sure", "1"}},
       {},
       -1},
  };
  for (const auto& c : cases) {
    std::string configuration, message;
    const bool read = form_->read(Posted(c.items, c.changes), context_, &configuration, &message);
    // A step such as add or remove is not a save. Read returns false with no message, and the
    // configuration holds the changed list to show again.
    if (c.refusal == -1) {
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(message, "") << c.what;
      EXPECT_EQ(ReadMultiConfig(configuration), c.result) << c.what;
      continue;
    }
    // Otherwise, read succeeds exactly when a list is expected. A refusal carries the message for
    // its number, and the configuration is not checked.
    EXPECT_EQ(read, !c.result.empty()) << c.what << ": " << message;
    if (c.result.empty()) {
      EXPECT_EQ(message, Message(c.refusal)) << c.what;
    } else {
      EXPECT_EQ(ReadMultiConfig(configuration), c.result) << c.what;
    }
  }
}

// Add and Change open the chosen plug-in's own form in place of the list; OK
// takes what it reads, Cancel drops it. Two items of one plug-in keep their
// own settings.
TEST_F(MultiFormTest, AddAndChangeOpenThePluginsOwnForm) {
  // Pop-up items that differ only in close time, so two of them show whether each keeps its own
  // settings.
  auto popup = [](int close_time) {
    PopupConfig config;
    config.is_tip = false;  // as a form posted without the box ticked
    config.close_time = close_time;
    return MultiItem{kSendPopKey, WritePopupConfig(config), 0, 0, kEveryDay};
  };
  // Posts the shown form back with the pop-up form's fields.
  auto submit = [&](const std::string& shown, FormValues popup_fields, const char* step) {
    FormValues fields = popup_fields;
    const std::string html = form_->render(shown, context_);
    // Copies the hidden fields that carry the list, and the item being edited, from step to step
    // out of the rendered page, unescaped as a browser posts them. A field the page does not
    // contain is skipped.
    for (const char* name : {"multi_configuration", "multi_editing", "multi_editing_key"}) {
      const std::string marker = std::string("name=\"") + name + "\" value=\"";
      const size_t at = html.find(marker);
      if (at == std::string::npos) continue;
      const size_t begin = at + marker.size();
      fields.emplace(name, HtmlUnescapeForTest(html.substr(begin, html.find('"', begin) - begin)));
    }
    if (step != nullptr) fields.emplace("multi_step", step);
    std::string configuration, message;
    const bool read = form_->read(fields, context_, &configuration, &message);
    // Gives back whether read saved, the configuration it produced and its message.
    return std::make_tuple(read, configuration, message);
  };
  const std::vector<MultiItem> two{popup(5), popup(30)};

  // Add: the pop-up form opens with its fields, not a raw editor.
  auto [read, shown, message] =
      submit(WriteMultiConfig(two), {{"multi_add_key", kSendPopKey}}, "add");
  // Opening an item's form is a step: nothing is saved and no message is given.
  EXPECT_FALSE(read);
  EXPECT_EQ(message, "");
  std::string html = form_->render(shown, context_);
  EXPECT_NE(html.find("name=\"close_time\""), std::string::npos);
  // The new item is named as the third delivery method, after the two already in the list.
  EXPECT_NE(html.find("New delivery method 3"), std::string::npos);
  EXPECT_EQ(html.find("<textarea"), std::string::npos);

  const struct {
    const char* what;
    const char* open_step;          // "add" or "change"
    FormValues popup_fields;        // what is typed into the open form
    const char* step;               // "item_ok", "item_cancel", or null: the sheet's own button
    std::vector<MultiItem> result;  // the list afterwards
    bool saved;
    int refusal;
  } cases[] = {
      {"add, OK",
       "add",
       {{"auto_close", "1"}, {"close_time", "12"}},
       "item_ok",
       {popup(5), popup(30), popup(12)},
       false,
       0},
      {"add, Cancel",
       "add",
       {{"auto_close", "1"}, {"close_time", "12"}},
       "item_cancel",
       two,
       false,
       0},
      {"add, the sheet's Save", "add", {}, nullptr, {popup(5), popup(30), popup(0)}, true, 0},
      {"change the second",
       "change",
       {{"auto_close", "1"}, {"close_time", "45"}},
       "item_ok",
       {popup(5), popup(45)},
       false,
       0},
      {"change refused",
       "change",
       {{"auto_close", "1"}, {"close_time", "0"}},
       "item_ok",
       {},
       false,
       msg::kUiBadCloseTime},
  };
  for (const auto& c : cases) {
    FormValues opening{{"multi_add_key", kSendPopKey}};
    // Change opens through multi_change=1, the second item (index 1), with no step. Add opens
    // through the add step with the pop-up's key.
    if (std::string(c.open_step) == "change") opening = {{"multi_change", "1"}};
    auto [opened, open_view, open_message] =
        submit(WriteMultiConfig(two), opening, std::string(c.open_step) == "add" ? "add" : nullptr);
    ASSERT_FALSE(opened) << c.what;
    if (std::string(c.open_step) == "change") {
      // The item's own settings are shown.
      EXPECT_NE(form_->render(open_view, context_).find("value=\"30\""), std::string::npos)
          << c.what;
    }
    // The opened view is posted with the pop-up's fields and the step that closes it.
    auto [done, configuration, done_message] = submit(open_view, c.popup_fields, c.step);
    if (c.refusal != 0) {
      EXPECT_FALSE(done) << c.what;
      EXPECT_EQ(done_message, Message(c.refusal)) << c.what;
      // The item's form stays open.
      EXPECT_NE(form_->render(configuration, context_).find("name=\"close_time\""),
                std::string::npos)
          << c.what;
      continue;
    }
    // Only the sheet's own button ends with read returning true. In "add, the sheet's Save" the
    // open item is kept with the pop-up's unfilled fields, close time 0, and the whole list is
    // saved.
    EXPECT_EQ(done, c.saved) << c.what << ": " << done_message;
    EXPECT_EQ(ReadMultiConfig(configuration), c.result) << c.what;
    // The written text must also match exactly, not only the items parsed from it.
    EXPECT_EQ(configuration, WriteMultiConfig(c.result)) << c.what;
  }
}

TEST_F(MultiFormTest, ASenderSwitchedToMultipleDeliveryBecomesItsFirstItem) {
  PopupConfig config;
  config.close_time = 7;
  const PluginSlot popup{kSendPopKey, WritePopupConfig(config)};
  const PluginSlot multi{kSendMultiKey, WriteMultiConfig({{kNoneSenderKey, "none", 0, 0, 3}})};
  const struct {
    const char* what;
    PluginSlot from;
    std::string key;
    PluginSlot result;
  } cases[] = {
      {"a sender",
       popup,
       kSendMultiKey,
       {kSendMultiKey, WriteMultiConfig({{kSendPopKey, popup.configuration, 0, 0, kEveryDay}})}},
      {"nothing chosen yet", {}, kSendMultiKey, {kSendMultiKey, ""}},
      {"the sender that does nothing",
       {kNoneSenderKey, "none"},
       kSendMultiKey,
       {kSendMultiKey, ""}},
      {"multiple delivery kept", multi, kSendMultiKey, multi},
      {"back to a sender", multi, kSendPopKey, {kSendPopKey, ""}},
  };
  for (const auto& c : cases) {
    // A sender switched to the list becomes its only item, every day with no window. An empty slot
    // or the sender that does nothing gives an empty list. A list switched to the list key stays
    // as it was, and a switch to any other key starts that key with an empty configuration.
    const PluginSlot slot = SwitchedSlot(plugins_, c.from, c.key);
    EXPECT_EQ(slot.key, c.result.key) << c.what;
    EXPECT_EQ(slot.configuration, c.result.configuration) << c.what;
  }
}

}  // namespace
}  // namespace vlm
