#include "delivery/notify_address.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "delivery/push_peer.h"

namespace vlm {
namespace {

using nlohmann::json;
using test::PushPeer;

TEST(NotifyAddress, GoodAddressesBecomeSenderConfigurations) {
  struct Case {
    const char* address;
    PushService service;
    const char* where;  // server, or the whole address for hooks, or the mail recipient
    const char* label;
    const char* check;  // the field that shows the rest was read
  };
  const Case cases[] = {
      {"ntfy://ntfy.example.com/alerts", PushService::kNtfy, "http://ntfy.example.com",
       "ntfy://ntfy.example.com/alerts", "alerts"},
      {"ntfys://ann:pw@ntfy.example.com:8443/alerts?priority=high&tags=a,b", PushService::kNtfy,
       "https://ntfy.example.com:8443", "ntfys://ntfy.example.com:8443/alerts", "a,b"},
      {"ntfy://alerts", PushService::kNtfy, "", "ntfy://alerts", "alerts"},
      {"ntfys://tk_1@n.example.com/t", PushService::kNtfy, "https://n.example.com",
       "ntfys://n.example.com/t", "tk_1"},
      {"gotify://g.example.com/AppTok", PushService::kGotify, "http://g.example.com",
       "gotify://g.example.com/…", "AppTok"},
      {"gotifys://g.example.com/sub/path/AppTok?priority=8", PushService::kGotify,
       "https://g.example.com/sub/path", "gotifys://g.example.com/sub/path/…", "AppTok"},
      {"tgram://123456:ABC-def/-100200", PushService::kTelegram, "", "tgram://…/-100200",
       "123456:ABC-def"},
      {"discord://42/hooktoken", PushService::kDiscord,
       "https://discord.com/api/webhooks/42/hooktoken", "discord://42/…", ""},
      {"slack://T0/B0/XX", PushService::kSlack, "https://hooks.slack.com/services/T0/B0/XX",
       "slack://…", ""},
      {"matrixs://syt_tok@m.example.org/!room:example.org", PushService::kMatrix,
       "https://m.example.org", "matrixs://m.example.org/!room:example.org", "syt_tok"},
      {"matrix://bot:syt_tok@localhost:8008/%21room%3Aexample.org", PushService::kMatrix,
       "http://localhost:8008", "matrix://localhost:8008/!room:example.org", "syt_tok"},
      {"pover://userkey@apptoken?priority=-1&sound=siren", PushService::kPushover, "", "pover://…",
       "userkey"},
      {"json://hooks.example.com:8080/in/x?k=v", PushService::kWebhook,
       "http://hooks.example.com:8080/in/x?k=v", "json://hooks.example.com:8080/in/x", ""},
      {"jsons://u:p@hooks.example.com", PushService::kWebhook, "https://hooks.example.com/",
       "jsons://hooks.example.com/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<NotifyAddress> addresses;
    std::string reason;
    ASSERT_TRUE(ParseNotifyAddress(c.address, &addresses, &reason)) << reason;
    ASSERT_EQ(addresses.size(), 1u);
    const NotifyAddress& address = addresses[0];
    EXPECT_FALSE(address.is_mail);
    EXPECT_EQ(address.push.service, c.service);
    const bool hook = c.service == PushService::kDiscord || c.service == PushService::kSlack ||
                      c.service == PushService::kWebhook;
    EXPECT_EQ(hook ? address.push.url : address.push.server, c.where);
    EXPECT_EQ(address.label, c.label);
    const std::string& check =
        c.service == PushService::kNtfy && address.push.tags.empty() && address.push.token.empty()
            ? address.push.topic
        : c.service == PushService::kNtfy && !address.push.tags.empty() ? address.push.tags
        : c.service == PushService::kPushover                           ? address.push.user
                                                                        : address.push.token;
    if (*c.check != '\0') {
      EXPECT_EQ(check, c.check);
    }
    // Every good address makes a configuration its sender accepts.
    std::string message;
    EXPECT_TRUE(CheckPushConfig(address.push, &message)) << message;
  }
}

TEST(NotifyAddress, QueryValuesAndMailAddresses) {
  std::vector<NotifyAddress> addresses;
  std::string reason;
  ASSERT_TRUE(ParseNotifyAddress("ntfys://h.example.com/t?priority=high&title=Hi&markdown=yes",
                                 &addresses, &reason))
      << reason;
  EXPECT_EQ(addresses[0].push.priority, 4);
  EXPECT_EQ(addresses[0].title, "Hi");
  EXPECT_TRUE(addresses[0].push.markdown);
  ASSERT_TRUE(ParseNotifyAddress("tgram://1:A/11/22?format=html", &addresses, &reason)) << reason;
  ASSERT_EQ(addresses.size(), 3u);  // one per chat
  EXPECT_EQ(addresses[1].push.chat_id, "11");
  EXPECT_EQ(addresses[2].push.chat_id, "22");
  EXPECT_TRUE(addresses[2].push.html);
  ASSERT_TRUE(ParseNotifyAddress("json://h.example.com/x?+X-Key=abc", &addresses, &reason));
  EXPECT_EQ(addresses.back().push.headers, "X-Key: abc");
  for (const char* mail : {"mailto://ann@example.com", "mailto:ann@example.com",
                           "mailto://ann@example.com?subject=Hey"}) {
    addresses.clear();
    ASSERT_TRUE(ParseNotifyAddress(mail, &addresses, &reason)) << mail << ": " << reason;
    EXPECT_TRUE(addresses[0].is_mail);
    EXPECT_EQ(addresses[0].mail_to, "ann@example.com");
  }
}

TEST(NotifyAddress, BadAddressesAreRefusedWithTheReason) {
  struct Case {
    const char* address;
    const char* reason;
  };
  const Case cases[] = {
      {"https://example.com/", "its kind is not one of"},
      {"example.com", "its kind is not one of"},
      {"ntfy://", "it needs one topic"},
      {"ntfy://host.example.com/a/b", "it needs one topic"},
      {"ntfy://host.example.com:99999/t", "its port is not a number"},
      {"ntfy://host.example.com:x/t", "its port is not a number"},
      {"ntfy://h.example.com/t?priority=9", "its parameter \"priority\""},
      {"ntfy://h.example.com/t?colour=red", "its parameter \"colour\""},
      {"gotify://g.example.com", "it needs an application token"},
      {"gotify:///tok", "it names no valid host"},
      {"tgram://123456:ABC", "it needs a bot token and at least one chat id"},
      {"tgram://1:A/5?format=rtf", "its parameter \"format\""},
      {"discord://42", "it needs the web hook's id and token"},
      {"slack://A/B", "it needs the three parts"},
      {"matrix://m.example.org/!r:x", "it needs an access token and a room id"},
      {"matrix://tok@m.example.org/#alias:x", "it needs an access token and a room id"},
      {"pover://apptoken", "it needs a user key and an application token"},
      {"json://", "it names no valid host"},
      {"mailto://example.com", "it needs one e-mail address"},
      {"mailto://ann:secret@example.com", "it needs one e-mail address"},
      {"mailto://ann@localhost", "it needs one e-mail address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<NotifyAddress> addresses;
    std::string reason;
    EXPECT_FALSE(ParseNotifyAddress(c.address, &addresses, &reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(NotifyAddress, SeveralAddressesNameTheBadOneWithoutItsSecrets) {
  std::vector<NotifyAddress> addresses;
  std::string message;
  ASSERT_TRUE(ParseNotifyAddresses(" ntfy://a.example.com/t\r\n\tdiscord://1/x  mailto:b@c.org\n",
                                   &addresses, &message))
      << message;
  EXPECT_EQ(addresses.size(), 3u);
  addresses.clear();
  EXPECT_FALSE(
      ParseNotifyAddresses("ntfy://a.example.com/t\ntgram://9:SECRET", &addresses, &message));
  EXPECT_EQ(message,
            "Notification address 2 (tgram:…) cannot be used: it needs a bot token and at least "
            "one chat id (tgram://token/chat).");
  EXPECT_FALSE(ParseNotifyAddresses(" \n ", &addresses, &message));
  EXPECT_EQ(message, "Please enter at least one notification address.");
}

TEST(NotifyAddress, SendsToEachAddressInTurnWithOneLineEach) {
  PushPeer peer;
  const std::string host = peer.Base().substr(std::string("http://").size());
  std::string closed;
  {
    PushPeer gone;
    closed = gone.Base().substr(std::string("http://").size());
  }
  NotifyConfig config;
  config.title = "Watch";
  config.urls = "ntfy://" + host + "/alerts\njson://" + host + "/hook/x?title=Own json://" +
                closed + "/hook mailto://ann@example.com";
  std::vector<std::string> mails;
  const NotifyMail mail = [&](const std::string& to, const std::string& subject,
                              std::string_view text, std::string*) {
    mails.push_back(to + "|" + subject + "|" + std::string(text));
    return true;
  };
  PushMessage message;
  message.text = "Up 5%";
  std::string summary, error;
  EXPECT_FALSE(SendToAddresses(WriteNotifyConfig(config), message, {}, mail, &summary, &error));
  EXPECT_EQ(error, "1 of 4 notification addresses failed.");
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
      const size_t end = summary.find("\r\n", start);
      out.push_back(summary.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << summary;
  EXPECT_EQ(lines[0], "ntfy://" + host + "/alerts: The service answered 200: {\"ok\":true}");
  EXPECT_EQ(lines[1], "json://" + host + "/hook/x: The service answered 200: {\"ok\":true}");
  EXPECT_EQ(lines[2].rfind("json://" + closed + "/hook: failed: Unable to send", 0), 0u)
      << lines[2];
  EXPECT_EQ(lines[3], "mailto://ann@example.com: mail sent");
  EXPECT_EQ(mails, std::vector<std::string>{"ann@example.com|Watch|Up 5%"});

  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const json ntfy = json::parse(requests[0].body);
  EXPECT_EQ(ntfy["topic"], "alerts");
  EXPECT_EQ(ntfy["title"], "Watch");
  EXPECT_EQ(requests[1].path, "/hook/x");
  EXPECT_EQ(json::parse(requests[1].body),
            json({{"title", "Own"}, {"message", "Up 5%"}, {"type", "info"}}));
}

TEST(NotifyAddress, DescribesWhereItSends) {
  EXPECT_EQ(NotifyDescription(), "Sends to notification addresses");
  EXPECT_EQ(NotifySpecificDescription(WriteNotifyConfig({"ntfy://h.example.com/t", ""})),
            "Sends to ntfy://h.example.com/t");
  EXPECT_EQ(NotifySpecificDescription(WriteNotifyConfig({"ntfy://t discord://1/x", ""})),
            "Sends to 2 notification addresses");
  EXPECT_EQ(ReadNotifyConfig(WriteNotifyConfig({"a <b>\nc", "t"})).urls, "a <b>\nc");
}

}  // namespace
}  // namespace vlm
