/*
 * Removes tokens, passwords and secret web hook addresses from a sender configuration before
 * export, and records their names in an extra element. WithoutSecrets recognises push sender keys
 * through kPushKeys, the notification-address key, and the multi key, whose items it strips one by
 * one by calling itself. Other keys come back unchanged. SecretsToFillIn later reads the recorded
 * names back and turns them into a prompt.
 */
#include "delivery/push_secrets.h"

#include <vector>

#include "delivery/multi_delivery.h"
#include "delivery/notify_address.h"
#include "delivery/push_messages.h"
#include "delivery/push_senders.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"

namespace vlm {
namespace {

constexpr char kRemovedElement[] = "secrets_removed";

struct PushKey {
  const char* key;
  PushService service;
};
constexpr PushKey kPushKeys[] = {
    {kSendNtfyKey, PushService::kNtfy},         {kSendGotifyKey, PushService::kGotify},
    {kSendTelegramKey, PushService::kTelegram}, {kSendDiscordKey, PushService::kDiscord},
    {kSendSlackKey, PushService::kSlack},       {kSendMatrixKey, PushService::kMatrix},
    {kSendPushoverKey, PushService::kPushover}, {kSendWebhookKey, PushService::kWebhook},
};

const PushKey* FindPushKey(std::string_view key) {
  for (const PushKey& push : kPushKeys) {
    if (key == push.key) return &push;
  }
  return nullptr;
}

// Only a non-empty secret is cleared and listed, so a configuration holding just a token records
// "token".
void Take(std::string* secret, const char* name, std::string* removed) {
  if (secret->empty()) return;
  secret->clear();
  if (!removed->empty()) *removed += ", ";
  *removed += name;
}

// The element is appended after the written configuration and only when something was removed, as
// in "<secrets_removed>token, password</secrets_removed>".
std::string Mark(std::string configuration, const std::string& removed) {
  if (removed.empty()) return configuration;
  return configuration + "<" + kRemovedElement + ">" + Escape(removed) + "</" + kRemovedElement +
         ">";
}

}  // namespace

std::string WithoutSecrets(std::string_view key, std::string_view configuration) {
  std::string removed;
  if (const PushKey* push = FindPushKey(key)) {
    PushConfig config = ReadPushConfig(push->service, configuration);
    Take(&config.token, "token", &removed);
    Take(&config.password, "password", &removed);
    // A Discord or Slack web hook address is its own token.
    if (push->service == PushService::kDiscord || push->service == PushService::kSlack) {
      Take(&config.url, "url", &removed);
    }
    return Mark(WritePushConfig(config), removed);
  }
  if (key == kSendNotifyAddressKey) {
    NotifyConfig config = ReadNotifyConfig(configuration);
    // The whole address field is removed, since tokens sit inside the addresses.
    Take(&config.urls, "urls", &removed);
    return Mark(WriteNotifyConfig(config), removed);
  }
  if (key == kSendMultiKey) {
    std::vector<MultiItem> items = ReadMultiConfig(configuration);
    bool changed = false;
    for (MultiItem& item : items) {
      std::string stripped = WithoutSecrets(item.key, item.configuration);
      // An item keeps its text when stripping returns the same text.
      if (stripped != item.configuration) {
        item.configuration = std::move(stripped);
        changed = true;
      }
    }
    // Rewritten only when something was taken out, so nothing else changes.
    return changed ? WriteMultiConfig(items) : std::string(configuration);
  }
  return std::string(configuration);
}

std::string SecretsToFillIn(std::string_view key, std::string_view configuration) {
  std::string_view raw;
  // Empty when no names were recorded. Keys outside the push table, such as the
  // notification-address key, get the notification-address description.
  if (!ReadElementView(configuration, kRemovedElement, &raw) || raw.empty()) return "";
  const PushKey* push = FindPushKey(key);
  const std::string description =
      push != nullptr ? PushDescription(push->service) : NotifyDescription();
  return FormatMessage(msg::kFillInSecrets, description.c_str(), Unescape(raw).c_str());
}

}  // namespace vlm
