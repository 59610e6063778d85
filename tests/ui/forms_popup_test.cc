// The "Pop-up preference" form: filled from a configuration and read back
// with the dialog's check of the close time.
#include <gtest/gtest.h>

#include "delivery/popup_config.h"
#include "platform/messages.h"
#include "ui/page_messages.h"
#include "ui/plugin_forms.h"

namespace vlm {
namespace {

// Substring test for the rendered HTML fragments.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PopupFormTest, ShowsTheConfiguration) {
  // Looks up the form registered for the pop-up sender key; null means no such form.
  const PluginForm* form = FindPluginForm(kSendPopKey);
  ASSERT_NE(form, nullptr);
  EXPECT_STREQ(form->title, "Pop-up preference");
  // Traced from the checks below: {true, false, 42} renders top-most ticked, tip unticked, close
  // time 42, and auto_close ticked because a close time is set.
  const std::string fields = form->render(WritePopupConfig({true, false, 42}), {});
  EXPECT_TRUE(Contains(fields, "name=\"is_tip\" value=\"1\">"));
  EXPECT_TRUE(Contains(fields, "name=\"is_top_most\" value=\"1\" checked>"));
  EXPECT_TRUE(Contains(fields, "name=\"auto_close\" value=\"1\" checked>"));
  EXPECT_TRUE(
      Contains(fields, "name=\"close_time\" min=\"3\" max=\"1000\" step=\"1\" value=\"42\""));
  EXPECT_TRUE(Contains(fields, "Automatically close the tip box after"));
  // Never closing: the box is cleared and a usable number is suggested.
  const std::string stays = form->render("", {});
  // An empty configuration also shows the tip box ticked.
  EXPECT_TRUE(Contains(stays, "name=\"is_tip\" value=\"1\" checked>"));
  EXPECT_TRUE(Contains(stays, "name=\"auto_close\" value=\"1\">"));
}

TEST(PopupFormTest, ReadsTheFieldsAndChecksTheCloseTime) {
  const PluginForm* form = FindPluginForm(kSendPopKey);
  ASSERT_NE(form, nullptr);
  struct Case {
    FormValues fields;
    bool accepted;
    std::string configuration;
  };
  // Every refusal gives this same message, whatever is wrong with the close time.
  const std::string bad = Message(msg::kUiBadCloseTime);
  // A close time is accepted only from 3 to 1000 and only as a plain number, and only while
  // auto_close is ticked. A checkbox that is absent reads as 0, and the output always lists
  // is_top_most, is_tip, close_time in that order.
  const Case cases[] = {
      {{{"is_tip", "1"}, {"auto_close", "1"}, {"close_time", "3"}},
       true,
       "<is_top_most>0</is_top_most><is_tip>1</is_tip><close_time>3</close_time>"},
      {{{"is_top_most", "1"}, {"auto_close", "1"}, {"close_time", "1000"}},
       true,
       "<is_top_most>1</is_top_most><is_tip>0</is_tip><close_time>1000</close_time>"},
      // A cleared box stores 0 whatever the number says.
      {{{"is_tip", "1"}, {"close_time", "abc"}},
       true,
       "<is_top_most>0</is_top_most><is_tip>1</is_tip><close_time>0</close_time>"},
      {{{"auto_close", "1"}, {"close_time", "2"}}, false, ""},
      {{{"auto_close", "1"}, {"close_time", "1001"}}, false, ""},
      {{{"auto_close", "1"}, {"close_time", "10s"}}, false, ""},
      {{{"auto_close", "1"}}, false, ""},
  };
  for (const Case& c : cases) {
    std::string configuration, message;
    // Returns whether the fields were accepted. The configuration is filled on success and the
    // message on refusal.
    const bool accepted = form->read(c.fields, {}, &configuration, &message);
    // Prints the expected configuration and any message, so a failing case can be told apart.
    EXPECT_EQ(accepted, c.accepted) << c.configuration << message;
    if (accepted) {
      EXPECT_EQ(configuration, c.configuration);
    } else {
      EXPECT_EQ(message, bad);
    }
  }
}

}  // namespace
}  // namespace vlm
