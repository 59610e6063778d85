/*
 * Checks that WithoutSecrets empties the secret fields of a sender's configuration, chosen by the
 * sender's key. SecretsToFillIn then names the sender and lists the emptied fields the user must
 * enter again. Both calls also reach into each item of a multiple-delivery configuration. A
 * configuration with no secrets comes back byte for byte, with an empty list.
 */
#include "delivery/push_secrets.h"

#include <gtest/gtest.h>

#include "delivery/multi_delivery.h"
#include "delivery/notify_address.h"
#include "delivery/push_senders.h"
#include "plugins/builtin_keys.h"

namespace vlm {
namespace {

TEST(PushSecrets, SecretsAreEmptiedAndNamedAtAnyDepth) {
  PushConfig ntfy;
  ntfy.service = PushService::kNtfy;
  ntfy.topic = "alerts";
  ntfy.user = "ann";
  ntfy.token = "tk";
  ntfy.password = "pw";
  const std::string stripped = WithoutSecrets(kSendNtfyKey, WritePushConfig(ntfy));
  const PushConfig read = ReadPushConfig(PushService::kNtfy, stripped);
  EXPECT_EQ(read.token, "");
  EXPECT_EQ(read.password, "");
  EXPECT_EQ(read.user, "ann");  // not a secret
  EXPECT_EQ(read.topic, "alerts");
  // The list names the fields in order, and only the emptied ones: user and topic keep their
  // values and are not listed.
  EXPECT_EQ(SecretsToFillIn(kSendNtfyKey, stripped),
            "Sends to an ntfy topic: secrets were removed when it was exported; fill in again: "
            "token, password");

  // Inside multiple delivery, beside a sender that has none.
  const std::string urls = WriteNotifyConfig({"tgram://1:A/2", "T"});
  const std::string multi =
      WriteMultiConfig({{kSendNotifyAddressKey, urls, 0, 0, kEveryDay},
                        {kSendRunKey, "<application>x</application>", 0, 0, kEveryDay}});
  // Only the notify-address item loses its urls; its title and the run item's text stay exactly as
  // written.
  const std::vector<MultiItem> items = ReadMultiConfig(WithoutSecrets(kSendMultiKey, multi));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(ReadNotifyConfig(items[0].configuration).urls, "");
  EXPECT_EQ(ReadNotifyConfig(items[0].configuration).title, "T");
  EXPECT_NE(SecretsToFillIn(items[0].key, items[0].configuration).find("urls"), std::string::npos);
  EXPECT_EQ(items[1].configuration, "<application>x</application>");

  // Nothing to take: unchanged, and nothing to fill in.
  for (const auto& [key, configuration] :
       {std::pair{kSendMultiKey, WriteMultiConfig({{kSendRunKey, "<a>1</a>", 0, 0, kEveryDay}})},
        std::pair{kSendPostKey, std::string("<url>http://x</url><password>p</password>")}}) {
    // A post sender's password is left in place by both calls, as this second pair shows.
    EXPECT_EQ(WithoutSecrets(key, configuration), configuration);
    EXPECT_EQ(SecretsToFillIn(key, configuration), "");
  }
}

}  // namespace
}  // namespace vlm
