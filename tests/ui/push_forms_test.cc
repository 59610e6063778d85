/*
 * Tests the send plug-in forms, which render a stored configuration as HTML fields and read posted
 * fields back into a configuration. `Posted` stands in for a browser that submits the rendered
 * inputs unchanged, so each render-then-read case checks that stored values survive the trip.
 * Marker text placed in tokens and passwords must never appear in the HTML: an empty posted secret
 * keeps the stored one, and a `_clear` field empties it. The last case posts to `/push-test`
 * against a local `test::PushPeer` and checks both the request it gets and the answer text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "delivery/multi_delivery.h"
#include "delivery/notify_address.h"
#include "delivery/push_peer.h"
#include "delivery/push_senders.h"
#include "plugins/builtin_keys.h"
#include "ui/plugin_forms.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using test::Contains;

// The hidden and text inputs of rendered fields, as a browser would post
// them untouched (password fields stay empty).
FormValues Posted(const std::string& html) {
  FormValues values;
  // The pattern expects `type`, then `name`, then `value` in that order; password inputs do not
  // match and so are never posted.
  const std::regex input(
      R"re(<input type="(hidden|text|number)"[^>]*name="([^"]+)" value="([^"]*)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), input), end; it != end; ++it) {
    std::string value = (*it)[3];
    for (const auto& [entity, text] :
         {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
          std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}}) {
      // The search resumes one past the replacement point, so text just put in is not matched
      // again.
      for (size_t at = value.find(entity); at != std::string::npos;
           at = value.find(entity, at + 1)) {
        value.replace(at, std::string_view(entity).size(), text);
      }
    }
    values.emplace((*it)[2], value);
  }
  return values;
}

// Fails the test if the form refuses, showing the refusal; the caller's `message` is used when
// given, otherwise `ignored`. The configuration is returned either way.
std::string Read(const PluginForm& form, const FormValues& values, std::string* message = nullptr) {
  std::string configuration, ignored;
  EXPECT_TRUE(form.read(values, {}, &configuration, message != nullptr ? message : &ignored))
      << (message != nullptr ? *message : ignored);
  return configuration;
}

TEST(PushForms, SecretsAreShownAsSetAndNeverSentToThePage) {
  const PluginForm* form = FindPluginForm(kSendNtfyKey);
  ASSERT_NE(form, nullptr);
  PushConfig config;
  config.service = PushService::kNtfy;
  config.server = "https://ntfy.example.com";
  config.topic = "alerts";
  config.token = "tk_SECRET";
  config.user = "ann";
  config.password = "pw_SECRET";
  const std::string stored = WritePushConfig(config);
  const std::string html = form->render(stored, {});
  EXPECT_FALSE(Contains(html, "SECRET")) << html;
  EXPECT_TRUE(Contains(html, "data-secret=\"set\""));
  EXPECT_TRUE(Contains(html, "Send a test message"));

  FormValues kept = Posted(html);
  // Nothing was posted for the secrets, so the read gives back the stored text exactly.
  EXPECT_EQ(Read(*form, kept), stored);  // left empty: the stored secrets stay

  FormValues changed = kept;
  // `push_token` is not among the inputs `Posted` returns, so the new value is added here rather
  // than kept from the page.
  changed.emplace("push_token", "tk_NEW");
  changed.emplace("push_password_clear", "1");
  const PushConfig read = ReadPushConfig(PushService::kNtfy, Read(*form, changed));
  EXPECT_EQ(read.token, "tk_NEW");
  EXPECT_EQ(read.password, "");

  // The addresses field holds tokens too: only what they point at is shown.
  const PluginForm* addresses = FindPluginForm(kSendNotifyAddressKey);
  ASSERT_NE(addresses, nullptr);
  // The first address carries its token inside the address. Rendering hides it while showing the
  // second address in full, and posting the page back restores both unchanged.
  const std::string urls = "tgram://1:SECRET/55 ntfys://ntfy.example.com/t";
  const std::string shown = addresses->render(WriteNotifyConfig({urls, "Watch"}), {});
  EXPECT_FALSE(Contains(shown, "SECRET")) << shown;
  EXPECT_TRUE(Contains(shown, "ntfys://ntfy.example.com/t"));
  EXPECT_EQ(ReadNotifyConfig(Read(*addresses, Posted(shown))).urls, urls);
}

// A secret inside an item of a multiple delivery is hidden too, and posting the page unchanged
// rebuilds the stored configuration exactly.
TEST(PushForms, ItemsOfMultipleDeliveryKeepTheirSecretsOffThePage) {
  const PluginForm* multi = FindPluginForm(kSendMultiKey);
  ASSERT_NE(multi, nullptr);
  PushConfig gotify;
  gotify.service = PushService::kGotify;
  gotify.server = "https://g.example.com";
  gotify.token = "app_SECRET";
  const std::string stored =
      WriteMultiConfig({{kSendGotifyKey, WritePushConfig(gotify), 0, 0, kEveryDay},
                        {kSendRunKey, "<application>/bin/true</application>", 0, 0, kEveryDay}});
  const std::string html = multi->render(stored, {});
  EXPECT_FALSE(Contains(html, "SECRET")) << html;
  std::string configuration, message;
  ASSERT_TRUE(multi->read(Posted(html), {}, &configuration, &message)) << message;
  EXPECT_EQ(configuration, stored);
}

TEST(PushForms, RefusalsSayWhatIsWrong) {
  const PluginForm* addresses = FindPluginForm(kSendNotifyAddressKey);
  std::string configuration, message;
  // The second line is refused: addresses are counted from 1 and the message shows only the kind
  // before the colon.
  EXPECT_FALSE(addresses->read({{"push_urls", "ntfy://a.example.com/t\nftp://x"}}, {},
                               &configuration, &message));
  EXPECT_EQ(message,
            "Notification address 2 (ftp:…) cannot be used: its kind is not one of ntfy, ntfys, "
            "gotify, gotifys, tgram, discord, slack, matrix, matrixs, pover, json, jsons, mailto.");
  const PluginForm* hook = FindPluginForm(kSendWebhookKey);
  EXPECT_FALSE(hook->read({{"push_url", "https://h.example.com/x"},
                           {"push_method", "POST"},
                           {"push_body", "{\"m\": {{message}}"}},
                          {}, &configuration, &message));
  EXPECT_TRUE(Contains(message, "The body is not valid JSON once filled in")) << message;
  const PluginForm* gotify = FindPluginForm(kSendGotifyKey);
  // A priority of 11 is refused with a message naming the field.
  EXPECT_FALSE(gotify->read({{"push_server", "https://g.example.com"}, {"push_priority", "11"}}, {},
                            &configuration, &message));
  EXPECT_TRUE(Contains(message, "Priority")) << message;
}

class PushTestCommand : public test::WebUiFixture {};

TEST_F(PushTestCommand, SendsOneMessageAndShowsTheServicesAnswer) {
  test::PushPeer peer;
  const httplib::Params fields = {{"push_key", kSendNtfyKey},
                                  {"push_server", peer.Base()},
                                  {"push_topic", "alerts"},
                                  {"push_title", "Watch"},
                                  {"push_priority", "3"}};
  auto result = Post("/push-test", fields);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "The test message was sent. The service answered 200: {\"ok\":true}");
  ASSERT_EQ(peer.Requests().size(), 1u);
  const auto body = nlohmann::json::parse(peer.Requests()[0].body);
  EXPECT_EQ(body["topic"], "alerts");
  EXPECT_EQ(body["title"], "Watch");
  EXPECT_EQ(body["message"], "This is a test message from Velmorant.");

  // The peer now answers 401, and its status and body are repeated after the refusal text.
  peer.Answer(401, R"({"error":"unauthorized"})");
  result = Post("/push-test", fields);
  ASSERT_TRUE(result);
  EXPECT_EQ(
      result->body,
      "The test message was not sent: The service answered 401: {\"error\":\"unauthorized\"}");

  // Without a topic the form refuses before sending, so the peer's request count stays at 2.
  result = Post("/push-test", {{"push_key", kSendNtfyKey}, {"push_server", peer.Base()}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "The test message was not sent: Please enter the topic.");
  EXPECT_EQ(peer.Requests().size(), 2u);
}

}  // namespace
}  // namespace vlm
