#include "delivery/multi_delivery.h"

#include <gtest/gtest.h>

#include <map>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "plugins/plugin_registry.h"
#include "test_support.h"

namespace vlm {
namespace {

// Senders by key: each answers with its canned result and records what it
// was handed. Keys it does not know are "not installed".
class FakeSenders : public PipelinePlugins {
 public:
  std::map<std::string, PluginCallResult> answers;
  std::vector<std::pair<std::string, std::string>> calls;  // configuration, message

  PluginCallResult GetData(const std::string&, const std::string&) override { return {}; }
  PluginCallResult Test(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Format(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Send(const std::string& key, const std::string& configuration,
                        std::string_view message) override {
    const auto found = answers.find(key);
    if (found == answers.end()) return {};
    calls.emplace_back(configuration, std::string(message));
    return found->second;
  }
};

PluginCallResult Sent(std::string output = "") { return {true, true, "", std::move(output)}; }
PluginCallResult Refused(std::string error) { return {true, false, std::move(error), ""}; }

MultiItem Item(std::string key, std::string configuration, int start = 0, int end = 0,
               int days = kEveryDay) {
  return MultiItem{std::move(key), std::move(configuration), start, end, days};
}

// 1 July 2024 is a Monday.
constexpr int kMonday = 1 << 1;

TEST(MultiDeliveryConfig, RoundTripKeepsOrderAndNestedMarkup) {
  const std::vector<MultiItem> items = {
      Item("A", "<to>x@example.com</to>", 93000, 170000, kMonday),
      Item("B", "<delivery_item><multi_key>C</multi_key></delivery_item>"),
  };
  EXPECT_EQ(ReadMultiConfig(WriteMultiConfig(items)), items);
}

TEST(MultiDeliveryConfig, ReadsStoredQuirks) {
  // Days 0 means every day, missing numbers take their defaults, an item
  // without a key is dropped.
  const std::string text =
      "<delivery_item><multi_key>A</multi_key><multi_days>0</multi_days></delivery_item>"
      "<delivery_item><multi_config>lost</multi_config></delivery_item>"
      "<delivery_item><multi_key>B</multi_key><multi_start>220000</multi_start></delivery_item>";
  const std::vector<MultiItem> items = ReadMultiConfig(text);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], Item("A", "", 0, 0, kEveryDay));
  EXPECT_EQ(items[1], Item("B", "", 220000, 0, kEveryDay));
}

TEST(MultiDeliveryConfig, ConstraintTexts) {
  const struct {
    MultiItem item;
    const char* text;
  } cases[] = {
      {Item("K", "", 0, 0, kEveryDay), "None..."},
      {Item("K", "", 93000, 170000), "only between 09:30 AM and 05:00 PM "},
      {Item("K", "", 220000, 0), "only between 10:00 PM and 11:59 PM "},
      {Item("K", "", 0, 0, 1 | kMonday | (1 << 6)), " on Sun,Mon,Sat"},
      {Item("K", "", 0, 120000, (1 << 3)), "only between 12:00 AM and 12:00 PM  on Wed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConstraintText(c.item), c.text);
}

TEST(MultiDeliveryConfig, DialogChecks) {
  EXPECT_EQ(CheckConstraints(false, 0, 0, 0), kMultiPickDay);
  EXPECT_EQ(CheckConstraints(true, 170000, 90000, kEveryDay), kMultiStartAfterEnd);
  EXPECT_EQ(CheckConstraints(true, 90000, 90000, kEveryDay), kMultiStartAfterEnd);
  EXPECT_EQ(CheckConstraints(true, 90000, 170000, kMonday), 0);
  EXPECT_EQ(CheckConstraints(false, 0, 0, kEveryDay), 0);
  int value = 0;
  EXPECT_TRUE(ParseTimeOfDay("09:30", &value));
  EXPECT_EQ(value, 93000);
  EXPECT_TRUE(ParseTimeOfDay("23:59:59", &value));
  EXPECT_EQ(value, 235959);
  for (const char* bad : {"", "9", "24:00", "12:60", "12:00:61", "1:2:3:4", "ab:cd", "12:00 "}) {
    EXPECT_FALSE(ParseTimeOfDay(bad, &value)) << bad;
  }
  EXPECT_EQ(TimeOfDayText(93005), "09:30:05");
}

class MultiDeliverySend : public ::testing::Test {
 protected:
  bool Send(const std::vector<MultiItem>& items, std::string* summary) {
    return SendMulti(WriteMultiConfig(items), "the alert", &senders, summary);
  }
  test::FixedClock clock{test::At(2024, 7, 1, 18, 0, 0)};
  FakeSenders senders;
};

TEST_F(MultiDeliverySend, ThreeItemsOneOutsideItsWindowOneFailingOneDelivering) {
  senders.answers["OFFICE"] = Sent();
  senders.answers["BROKEN"] = Refused("Unable to connect to the mail server.");
  senders.answers["PHONE"] = Sent("Sent the text.");
  std::string summary;
  ASSERT_TRUE(Send({Item("OFFICE", "o", 90000, 170000), Item("BROKEN", "b"), Item("PHONE", "p")},
                   &summary));
  EXPECT_EQ(summary,
            "Multiple delivery summary"
            "\r\n1 - Skipping the delivery method 0, because of schedule constraint.\r\n"
            "\r\n2 - Unable to connect to the mail server."
            "\r\n3 - Sent the text.");
  // The skipped item's sender was never called; the others got the message.
  ASSERT_EQ(senders.calls.size(), 2u);
  EXPECT_EQ(senders.calls[0], std::make_pair(std::string("b"), std::string("the alert")));
  EXPECT_EQ(senders.calls[1].first, "p");
}

TEST_F(MultiDeliverySend, FailsWhenNothingDelivered) {
  senders.answers["BROKEN"] = Refused("no");
  std::string summary;
  EXPECT_FALSE(Send({Item("MISSING", ""), Item("BROKEN", "")}, &summary));
  EXPECT_EQ(summary,
            "Multiple delivery summary"
            "\r\n1 - Unable to load the delivery method 0, skipping.\r\n"
            "\r\n2 - no");
  EXPECT_FALSE(Send({}, &summary));
  EXPECT_EQ(summary, "Multiple delivery summary");
}

TEST_F(MultiDeliverySend, WindowsAndWeekdays) {
  senders.answers["K"] = Sent();
  const struct {
    TimeStamp now;
    MultiItem item;
    bool delivered;
  } cases[] = {
      // An end of 0 means no end.
      {test::At(2024, 7, 1, 23, 59, 59), Item("K", "", 220000, 0), true},
      {test::At(2024, 7, 1, 21, 59, 59), Item("K", "", 220000, 0), false},
      // Both ends of the window belong to it.
      {test::At(2024, 7, 1, 9, 0, 0), Item("K", "", 90000, 170000), true},
      {test::At(2024, 7, 1, 17, 0, 0), Item("K", "", 90000, 170000), true},
      {test::At(2024, 7, 1, 17, 0, 1), Item("K", "", 90000, 170000), false},
      // Monday only, on a Monday and on the Tuesday after.
      {test::At(2024, 7, 1, 12, 0, 0), Item("K", "", 0, 0, kMonday), true},
      {test::At(2024, 7, 2, 12, 0, 0), Item("K", "", 0, 0, kMonday), false},
  };
  for (const auto& c : cases) {
    clock.Set(c.now);
    std::string summary;
    EXPECT_EQ(Send({c.item}, &summary), c.delivered) << FormatTimeStamp(c.now) << summary;
  }
  // A stored days value of 0 delivers on any day.
  clock.Set(test::At(2024, 7, 6, 12, 0, 0));
  std::string summary;
  EXPECT_TRUE(
      SendMulti("<delivery_item><multi_key>K</multi_key><multi_days>0</multi_days></delivery_item>",
                "m", &senders, &summary));
}

// Through the program's own module: the registry finds SendMulti, which
// reaches its items' senders through the registry in the built-in context.
class MultiDeliveryBuiltin : public ::testing::Test {
 protected:
  MultiDeliveryBuiltin() {
    registry.Load();
    auto context = std::make_shared<BuiltinContext>();
    context->plugins = &registry;
    SetBuiltinContext(context);
  }
  ~MultiDeliveryBuiltin() override { SetBuiltinContext(nullptr); }

  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule(VELMORANT_BINARY)};
};

TEST_F(MultiDeliveryBuiltin, DeliversThroughTheRegistry) {
  const std::string configuration = WriteMultiConfig(
      {Item("00000000-0000-0000-0000-000000000000", ""), Item(kNoneSenderKey, "none")});
  const PluginCallResult result = registry.Send(kSendMultiKey, configuration, "the alert");
  ASSERT_TRUE(result.found);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.output,
            "Multiple delivery summary"
            "\r\n1 - Unable to load the delivery method 0, skipping.\r\n"
            "\r\n2 - Success");

  std::string description, error;
  ASSERT_TRUE(registry.Find(kSendMultiKey)->Description(&description, &error));
  EXPECT_EQ(description, "Sends alert using multiple delivery methods");
}

TEST_F(MultiDeliveryBuiltin, EndlessNestingFailsInsteadOfOverflowing) {
  std::string configuration = WriteMultiConfig({Item(kNoneSenderKey, "none")});
  for (int level = 0; level < 8; ++level) {
    configuration = WriteMultiConfig({Item(kSendMultiKey, configuration)});
  }
  const PluginCallResult result = registry.Send(kSendMultiKey, configuration, "m");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find(Message(kMultiNestedTooDeep)), std::string::npos) << result.error;
  // Cleanup of the same text ends as well.
  EXPECT_TRUE(registry.Find(kSendMultiKey)->Cleanup(configuration));
}

}  // namespace
}  // namespace vlm
