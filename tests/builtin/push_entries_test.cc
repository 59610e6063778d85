// The push senders as the engine calls them: through the registry into the
// built-in module, during a run (whose name, id and address they take) and
// outside one (a form's test message).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "builtin/builtin_table.h"
#include "delivery/push_peer.h"
#include "delivery/push_senders.h"
#include "plugins/builtin_keys.h"
#include "plugins/plugin_registry.h"
#include "plugins/run_context.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;
using nlohmann::json;

class PushEntriesTest : public ::testing::Test {
 protected:
  // Loads the registry before each test so Send can reach the built-in push senders.
  void SetUp() override { registry.Load(); }

  // Sends "Price is 12" through the sender under key and returns the JSON body of the single
  // request the peer received for it. If the peer saw no new request, or more than one, the result
  // is an empty json, so the caller's comparison fails.
  json SendAndSee(const std::string& key, const PushConfig& config) {
    const size_t before = peer.Requests().size();
    // The string literal with the s suffix keeps the trailing zero byte, which a plain C string
    // would drop.
    const PluginCallResult r = registry.Send(key, WritePushConfig(config), "Price is 12\0"s);
    EXPECT_TRUE(r.found && r.ok) << r.error;
    const auto seen = peer.Requests();
    if (seen.size() != before + 1) return json();
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // comparison fails instead of the test aborting.
    return json::parse(seen.back().body, nullptr, false);
  }

  test::TempDir dir;
  PluginRegistry registry{dir.path(), BuiltinModule("/usr/lib/velmorant/velmorant")};
  test::PushPeer peer;
};

TEST_F(PushEntriesTest, ARunGivesItsNameIdAndAddressUnlessTheFormSetsATitle) {
  PushConfig hook;
  hook.service = PushService::kWebhook;
  hook.url = peer.Base() + "/hook";
  // Name and id sit unquoted in the template. The sender therefore has to fill them with quoted,
  // escaped JSON strings for the body to parse. Source is filled inside a string literal.
  hook.body = R"({"name": {{name}}, "id": {{id}}, "source": "at {{source}}"})";
  PushConfig ntfy;
  ntfy.service = PushService::kNtfy;
  ntfy.server = peer.Base();
  ntfy.topic = "prices";

  // Outside a run: the default title, no id.
  EXPECT_EQ(SendAndSee(kSendWebhookKey, hook),
            json({{"name", "Velmorant"}, {"id", ""}, {"source", "at "}}));
  {
    // While this scope lives, CurrentRun returns this context. The quotes in the name check that
    // they come out escaped in the webhook body.
    const RunContextScope run(
        RunContext{"A1B2", "Shop \"prices\"", "http://shop.example/p?q=1", 1});
    EXPECT_EQ(SendAndSee(kSendWebhookKey, hook),
              json({{"name", "Shop \"prices\""},
                    {"id", "A1B2"},
                    {"source", "at http://shop.example/p?q=1"}}));
    // The form sets no title, so ntfy takes the run's name as its title.
    EXPECT_EQ(SendAndSee(kSendNtfyKey, ntfy).value("title", ""), "Shop \"prices\"");
    // A title typed into the form wins over the run's name.
    ntfy.title = "Typed title";
    EXPECT_EQ(SendAndSee(kSendNtfyKey, ntfy).value("title", ""), "Typed title");
  }
  // Once the scope has ended and the title is cleared, the default title comes back.
  ntfy.title.clear();
  EXPECT_EQ(SendAndSee(kSendNtfyKey, ntfy).value("title", ""), "Velmorant");
}

// Scopes stack: an inner scope shadows the outer one and restores it when destroyed. When the last
// scope ends, no run is current.
TEST(RunContext, ScopesNestAndEndAndNameTheSourceAddress) {
  EXPECT_EQ(CurrentRun(), nullptr);
  {
    const RunContextScope outer(RunContext{"1", "outer", "", 0});
    {
      const RunContextScope inner(RunContext{"2", "inner", "", 0});
      ASSERT_NE(CurrentRun(), nullptr);
      EXPECT_EQ(CurrentRun()->name, "inner");
    }
    EXPECT_EQ(CurrentRun()->name, "outer");
  }
  EXPECT_EQ(CurrentRun(), nullptr);

  // SourceAddress returns the first <url> of a web-page source's configuration.
  EXPECT_EQ(SourceAddress(kWebPageSourceKey, "<url>http://a.example/x</url>"),
            "http://a.example/x");
  // A key that is none of the named constants still yields its <url>.
  EXPECT_EQ(SourceAddress("b83cdf21-1cbc-42b9-b1dc-dc6811fc2fdb", "<url>http://b/</url>"),
            "http://b/");
  // A level-URL source gives the address of its first level only.
  EXPECT_EQ(SourceAddress(kLevelUrlSourceKey,
                          "<url_level><url>http://c/1</url></url_level>"
                          "<url_level><url>http://c/2</url></url_level>"),
            "http://c/1");
  // A file source has no address, so the result is empty.
  EXPECT_EQ(SourceAddress(kFileSourceKey, "<path>/tmp/x</path>"), "");
}

}  // namespace
}  // namespace vlm
