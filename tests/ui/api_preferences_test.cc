// The Preferences page shows the API token and the feed key and renews
// each on its own, and a renewed token locks out the old one at once.
#include "settings_ui_fixture.h"
#include "ui/api_gate.h"

namespace vlm::test {
namespace {

class ApiPreferencesTest : public SettingsUiTest {
 protected:
  httplib::Result Save(httplib::Params extra) {
    httplib::Params form = {{"threadAmount", "5"}, {"action", "save"}};
    form.insert(extra.begin(), extra.end());
    return Post("/settings/preferences", form);
  }
};

TEST_F(ApiPreferencesTest, ShowsAndRenewsTheTokenAndTheKeyApart) {
  httplib::Result page = Get("/settings/preferences");
  ASSERT_EQ(page->status, 200);
  const std::string token = Value("settings", "apiToken");
  const std::string key = Value("settings", "feedKey");
  ASSERT_FALSE(token.empty());  // made as the window started
  ASSERT_FALSE(key.empty());
  EXPECT_TRUE(Contains(page->body, "value=\"" + token + "\""));
  EXPECT_TRUE(Contains(page->body, "value=\"" + key + "\""));
  const httplib::Headers old_token = {{"Authorization", "Bearer " + token}};
  EXPECT_EQ(client_->Get("/api/v1/health", old_token)->status, 200);

  // Saving without ticking a box keeps both.
  ASSERT_EQ(Save({})->status, 303);
  EXPECT_EQ(Value("settings", "apiToken"), token);
  EXPECT_EQ(Value("settings", "feedKey"), key);

  ASSERT_EQ(Save({{"renewApiToken", "1"}})->status, 303);
  const std::string renewed = Value("settings", "apiToken");
  EXPECT_NE(renewed, token);
  EXPECT_EQ(Value("settings", "feedKey"), key);
  EXPECT_EQ(client_->Get("/api/v1/health", old_token)->status, 401);
  EXPECT_EQ(client_->Get("/api/v1/health", {{"Authorization", "Bearer " + renewed}})->status, 200);

  ASSERT_EQ(Save({{"renewFeedKey", "1"}})->status, 303);
  EXPECT_NE(Value("settings", "feedKey"), key);
  EXPECT_EQ(client_->Get("/feed.atom?key=" + key)->status, 401);
  EXPECT_EQ(client_->Get("/feed.atom?key=" + Value("settings", "feedKey"))->status, 200);
}

}  // namespace
}  // namespace vlm::test
