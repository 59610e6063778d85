// The "Multiple Delivery" form: each step is a submit of the sheet that
// shows it, read back into the configuration.
#include <gtest/gtest.h>

#include "builtin/builtin_table.h"
#include "delivery/multi_delivery.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "test_support.h"
#include "ui/plugin_forms.h"

namespace vlm {
namespace {

class MultiFormTest : public ::testing::Test {
 protected:
  MultiFormTest() {
    plugins_.Load();
    host_.plugins = &plugins_;
    context_.host = &host_;
  }
  // The fields the form shows for `items`, as a browser posts them back
  // unchanged, with `changes` on top.
  FormValues Posted(const std::vector<MultiItem>& items, const FormValues& changes) {
    FormValues fields{{"multi_configuration", WriteMultiConfig(items)}};
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string n = std::to_string(i);
      fields.emplace("multi_config_" + n, items[i].configuration);
      fields.emplace("multi_start_" + n, "00:00:00");
      fields.emplace("multi_end_" + n, "00:00:00");
      for (int day = 0; day < 7; ++day) {
        if (changes.count("multi_day_" + n + "_none") == 0) {
          fields.emplace("multi_day_" + n + "_" + std::to_string(day), "1");
        }
      }
    }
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
  EXPECT_NE(form_->render("", context_).find(Message(kMultiListEmpty)), std::string::npos);
}

TEST_F(MultiFormTest, Steps) {
  const MultiItem none{kNoneSenderKey, "none", 0, 0, kEveryDay};
  const struct {
    const char* what;
    std::vector<MultiItem> items;
    FormValues changes;
    std::vector<MultiItem> result;  // empty: refused
    int refusal;  // -1: a step that shows the form again with `result`
  } cases[] = {
      {"add", {}, {{"multi_step", "add"}, {"multi_add_key", kNoneSenderKey}}, {none}, -1},
      {"add itself", {none}, {{"multi_step", "add"}, {"multi_add_key", kSendMultiKey}}, {},
       msg::kPickSend},
      {"save an empty list", {}, {}, {}, kMultiListEmpty},
      {"window", {none},
       {{"multi_windowed_0", "1"}, {"multi_start_0", "09:00"}, {"multi_end_0", "17:30"}},
       {{kNoneSenderKey, "none", 90000, 173000, kEveryDay}}, 0},
      {"window backwards", {none},
       {{"multi_windowed_0", "1"}, {"multi_start_0", "17:00"}, {"multi_end_0", "09:00"}}, {},
       kMultiStartAfterEnd},
      {"no weekday", {none}, {{"multi_day_0_none", "1"}}, {}, kMultiPickDay},
      {"settings", {none}, {{"multi_config_0", "changed"}},
       {{kNoneSenderKey, "changed", 0, 0, kEveryDay}}, 0},
      {"remove unconfirmed", {none, none}, {{"multi_step", "remove_last"}}, {},
       kMultiRemoveQuestion},
      {"remove", {none, none}, {{"multi_step", "remove_last"}, {"multi_remove_sure", "1"}},
       {none}, -1},
      {"remove the only one", {none},
       {{"multi_step", "remove_last"}, {"multi_remove_sure", "1"}}, {}, -1},
  };
  for (const auto& c : cases) {
    std::string configuration, message;
    const bool read = form_->read(Posted(c.items, c.changes), context_, &configuration, &message);
    if (c.refusal == -1) {
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(message, "") << c.what;
      EXPECT_EQ(ReadMultiConfig(configuration), c.result) << c.what;
      continue;
    }
    EXPECT_EQ(read, !c.result.empty()) << c.what << ": " << message;
    if (c.result.empty()) {
      EXPECT_EQ(message, Message(c.refusal)) << c.what;
    } else {
      EXPECT_EQ(ReadMultiConfig(configuration), c.result) << c.what;
    }
  }
}

}  // namespace
}  // namespace vlm
