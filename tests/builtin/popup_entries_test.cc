// The pop-up sender as the engine reaches it: it hands the alert to the main
// window's queue and succeeds at once, with or without a main window.
#include <gtest/gtest.h>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "delivery/popup_config.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;

struct RecordingSink : UiMessageSink {
  void PostAlertDeleted(const std::string&) override {}
  void PostPopAlert(const std::string& configuration, const std::string& message) override {
    posts.emplace_back(configuration, message);
  }
  std::vector<std::pair<std::string, std::string>> posts;
};

TEST(PopupEntriesTest, SendHandsTheAlertOverAndSucceeds) {
  auto sink = std::make_shared<RecordingSink>();
  auto context = std::make_shared<BuiltinContext>();
  context->ui = sink;
  SetBuiltinContext(context);
  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule("/usr/lib/velmorant/velmorant")};
  registry.Load();

  const std::string configuration = WritePopupConfig({true, false, 0});
  PluginCallResult r = registry.Send(kSendPopKey, configuration, "Price <b>dropped</b>\0"s);
  ASSERT_TRUE(r.found && r.ok) << r.error;
  EXPECT_TRUE(r.output.empty());
  ASSERT_EQ(sink->posts.size(), 1u);
  EXPECT_EQ(sink->posts[0].first, configuration);
  EXPECT_EQ(sink->posts[0].second, "Price <b>dropped</b>") << "the message ends at its zero";

  std::string general, specific, error;
  ASSERT_TRUE(registry.Find(kSendPopKey)->Description(&general, &error)) << error;
  ASSERT_TRUE(registry.Find(kSendPopKey)->SpecificDescription(configuration, &specific, &error));
  EXPECT_EQ(general, "Shows the notification message in a dialog box that pops up on the desktop.");
  EXPECT_EQ(specific, general);

  // Without a main window nothing is shown, and the run still succeeds.
  SetBuiltinContext(nullptr);
  r = registry.Send(kSendPopKey, "", "unseen");
  EXPECT_TRUE(r.found && r.ok) << r.error;
  EXPECT_EQ(sink->posts.size(), 1u);
}

}  // namespace
}  // namespace vlm
