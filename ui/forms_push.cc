// The forms of the phone push and chat senders and of the notification-
// address sender. Secrets (tokens, passwords, web hook addresses that carry
// a token, the addresses field) are shown as set or not set and never sent
// to the page: the form carries them sealed with the installation's file key,
// and a field left empty keeps the stored value.
#include <string>

#include "delivery/multi_delivery.h"
#include "delivery/notify_address.h"
#include "delivery/push_messages.h"
#include "delivery/push_senders.h"
#include "platform/file_cipher.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "plugins/url.h"
#include "ui/html.h"
#include "ui/plugin_form_parts.h"
#include "ui/push_forms.h"

namespace vlm {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first. For example, the byte 0xA3
// becomes "a3", so the output is always twice the input's length.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

// An odd length is refused before any byte is written. On a bad digit the result is false, and
// bytes may already hold the pairs decoded before it.
bool Unhex(std::string_view text, std::string* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// A secret's field: empty, with whether one is set; the stored value rides
// along sealed, and "clear" removes it.
std::string SecretField(std::string_view name, std::string_view label, const std::string& value,
                        std::string_view shown_as = {}) {
  const std::string base(name);
  // The hint says only whether a value is set, plus an optional shown_as such as a host, and never
  // the value itself.
  std::string hint = value.empty() ? "Not set." : "Set";
  if (!value.empty()) {
    hint += shown_as.empty() ? "" : " (" + std::string(shown_as) + ")";
    hint += "; leave empty to keep it.";
  }
  std::string out = "<div class=\"field\"><label for=\"f-" + base + "\">" + HtmlEscape(label) +
                    "</label><input type=\"password\" id=\"f-" + base + "\" name=\"" + base +
                    "\" value=\"\" autocomplete=\"new-password\" data-secret=\"" +
                    (value.empty() ? "unset" : "set") + "\"><small class=\"hint\">" +
                    HtmlEscape(hint) + "</small></div>";
  // The sealed copy and the "Remove it" box exist only when a value is stored. An unset secret
  // therefore posts just its empty input.
  if (!value.empty()) {
    out += HiddenField(base + "_sealed", Hex(Encipher(FileContext(), value)));
    out += CheckField(base + "_clear", "Remove it", false);
  }
  return out;
}

// Precedence: a typed value wins, then a ticked "clear" gives empty, and only then is the sealed
// copy deciphered. A missing, malformed or empty sealed field yields an empty secret.
std::string SecretValue(const FormValues& fields, std::string_view name) {
  const std::string base(name);
  std::string typed = FieldValue(fields, base);
  if (!typed.empty()) return typed;
  if (FieldChecked(fields, base + "_clear")) return "";
  std::string sealed;
  if (!Unhex(FieldValue(fields, base + "_sealed"), &sealed) || sealed.empty()) return "";
  return Decipher(FileContext(), sealed);
}

constexpr char kSealedPrefix[] = "sealed:";

// An empty value stays empty, so Unseal, finding no prefix, returns it unchanged. Any other value
// becomes "sealed:" followed by the hex of its enciphered bytes.
std::string Seal(const std::string& value) {
  return value.empty() ? value : kSealedPrefix + Hex(Encipher(FileContext(), value));
}

std::string Unseal(const std::string& value) {
  std::string sealed;
  // The offset 7 is the length of "sealed:". A value without the prefix, or whose hex fails to
  // decode, is returned as it is.
  if (value.rfind(kSealedPrefix, 0) != 0 || !Unhex(value.substr(7), &sealed)) return value;
  return Decipher(FileContext(), sealed);
}

// Applies `change` to each secret of a push item's configuration.
std::string MapSecrets(const std::string& key, const std::string& configuration,
                       std::string (*change)(const std::string&)) {
  // For the notification-address sender only the addresses field is mapped.
  if (key == kSendNotifyAddressKey) {
    NotifyConfig config = ReadNotifyConfig(configuration);
    config.urls = change(config.urls);
    return WriteNotifyConfig(config);
  }
  // The loop walks every PushService up to kWebhook and handles the one whose key matches. A key
  // matching none, such as a non-push plug-in, leaves the configuration unchanged.
  for (int i = 0; i <= static_cast<int>(PushService::kWebhook); ++i) {
    const auto service = static_cast<PushService>(i);
    if (key != PushKeyOf(service)) continue;
    PushConfig config = ReadPushConfig(service, configuration);
    config.token = change(config.token);
    config.password = change(config.password);
    // Only Discord and Slack hook addresses count as secrets here; the JSON web hook's address is
    // mapped as plain text.
    if (service == PushService::kDiscord || service == PushService::kSlack) {
      config.url = change(config.url);
    }
    return WritePushConfig(config);
  }
  return configuration;
}

// Each item of a multiple-delivery list is mapped in turn. The list is rewritten only when some
// item changed, so a list without push items comes back as the same text.
std::string MapItems(const std::string& text, std::string (*change)(const std::string&)) {
  std::vector<MultiItem> items = ReadMultiConfig(text);
  bool changed = false;
  for (MultiItem& item : items) {
    std::string mapped = MapSecrets(item.key, item.configuration, change);
    if (mapped != item.configuration) {
      item.configuration = std::move(mapped);
      changed = true;
    }
  }
  return changed ? WriteMultiConfig(items) : text;
}

// This gives only the host of a stored hook address, shown beside "Set" in place of the address.
// It is empty when the address does not split.
std::string HostOf(const std::string& address) {
  UrlParts parts;
  return SplitUrl(address, kDialogHostLimit, &parts) ? parts.host : std::string();
}

// The button is a plain button, not a submit; it carries the sender's key in data-push-test for
// the page's script.
std::string TestButton(const char* key) {
  return "<div class=\"buttons left\"><button type=\"button\" class=\"push-test\" "
         "data-push-test=\"" +
         HtmlEscape(key) +
         "\">Send a test message</button><output class=\"push-test-answer\" "
         "aria-live=\"polite\"></output></div>";
}

// Services with a public default server label the field optional, and show that server as hint and
// placeholder. Others require the user's own address.
std::string ServerField(PushService service, const std::string& value) {
  const std::string public_one(DefaultServer(service));
  return TextField("push_server", public_one.empty() ? "Server" : "Server (optional)", value,
                   {.hint = public_one.empty() ? "Your server's address, http:// or https://."
                                               : "Empty: " + public_one + ". Or your own server.",
                    .placeholder = public_one});
}

std::string TitleField(const std::string& value) {
  return TextField("push_title", "Title", value,
                   {.hint = "Sent as the alert's title; empty: Velmorant. The notification's "
                            "name is a good choice."});
}

// The fields each service shows; the same names are read back.
std::string RenderService(PushService service, const std::string& configuration) {
  const PushConfig c = ReadPushConfig(service, configuration);
  std::string out = "<div class=\"plugin-form\">";
  switch (service) {
    case PushService::kNtfy:
      out += ServerField(service, c.server) + TextField("push_topic", "Topic", c.topic) +
             SecretField("push_token", "Access token (optional)", c.token) +
             TextField("push_user", "User name (optional)", c.user) +
             SecretField("push_password", "Password (optional)", c.password) +
             SelectField("push_priority", "Priority",
                         {{"0", "Server's default"},
                          {"1", "1 (min)"},
                          {"2", "2 (low)"},
                          {"3", "3 (default)"},
                          {"4", "4 (high)"},
                          {"5", "5 (max)"}},
                         std::to_string(c.priority)) +
             TextField("push_tags", "Tags", c.tags, {.hint = "Separated by commas."}) +
             TextField("push_click", "Click address (optional)", c.click) +
             CheckField("push_markdown", "Markdown", c.markdown);
      break;
    case PushService::kGotify:
      out += ServerField(service, c.server) +
             SecretField("push_token", "Application token", c.token) +
             NumberField("push_priority", "Priority", c.priority, 0, 10);
      break;
    case PushService::kTelegram:
      out += ServerField(service, c.server) + SecretField("push_token", "Bot token", c.token) +
             TextField("push_chat", "Chat id", c.chat_id) +
             CheckField("push_html", "HTML (else plain text)", c.html);
      break;
    case PushService::kDiscord:
    case PushService::kSlack:
      out += SecretField("push_url", "Web hook address", c.url, HostOf(c.url));
      break;
    case PushService::kMatrix:
      out += ServerField(service, c.server) + SecretField("push_token", "Access token", c.token) +
             TextField("push_room", "Room id", c.room, {.placeholder = "!id:example.org"});
      break;
    case PushService::kPushover:
      out += ServerField(service, c.server) + TextField("push_user", "User key", c.user) +
             SecretField("push_token", "Application token", c.token) +
             NumberField("push_priority", "Priority", c.priority, -2, 2) +
             TextField("push_sound", "Sound (optional)", c.sound);
      break;
    case PushService::kWebhook:
      out += TextField("push_url", "Address", c.url) +
             SelectField("push_method", "Method", {{"POST", "POST"}, {"PUT", "PUT"}}, c.method) +
             TextAreaField("push_headers", "Extra headers", c.headers, 3,
                           {.hint = "One \"Name: value\" a line."}) +
             TextAreaField("push_body", "Body", c.body, 5,
                           {.hint = "JSON with {{name}}, {{message}}, {{title}}, {{time}}, "
                                    "{{id}}, {{source}}, {{outcome}}; empty: title, message, "
                                    "name and time."});
      break;
  }
  return out + TitleField(c.title) + "</div>";
}

// Every field name is read whatever the service; the ones the service does not show simply come
// back without a typed value. Secrets go through SecretValue, so an untouched secret field keeps
// its stored value.
bool ReadService(PushService service, const FormValues& fields, std::string* configuration,
                 std::string* message) {
  PushConfig c;
  c.service = service;
  c.server = FieldValue(fields, "push_server");
  c.title = FieldValue(fields, "push_title");
  c.topic = FieldValue(fields, "push_topic");
  c.token = SecretValue(fields, "push_token");
  c.user = FieldValue(fields, "push_user");
  c.password = SecretValue(fields, "push_password");
  c.tags = FieldValue(fields, "push_tags");
  c.click = FieldValue(fields, "push_click");
  c.markdown = FieldChecked(fields, "push_markdown");
  c.chat_id = FieldValue(fields, "push_chat");
  c.html = FieldChecked(fields, "push_html");
  c.room = FieldValue(fields, "push_room");
  c.sound = FieldValue(fields, "push_sound");
  // Only the JSON web hook reads its address as plain text, matching how MapSecrets treats it.
  c.url = service == PushService::kWebhook ? FieldValue(fields, "push_url")
                                           : SecretValue(fields, "push_url");
  // The method is set only when the field was posted, so services without it keep the default from
  // PushConfig.
  if (HasField(fields, "push_method")) c.method = FieldValue(fields, "push_method");
  c.headers = TextAreaValue(fields, "push_headers");
  c.body = TextAreaValue(fields, "push_body");
  const std::string priority = FieldValue(fields, "push_priority");
  // Priority starts from the service's default, read from an empty configuration, and changes only
  // when the field has text. Ranges: ntfy 0–5, Gotify 0–10, and otherwise −2 to 2, as on
  // Pushover's form.
  c.priority = ReadPushConfig(service, "").priority;
  if (!priority.empty()) {
    long value = 0;
    const auto [low, high] = service == PushService::kNtfy     ? std::pair{0L, 5L}
                             : service == PushService::kGotify ? std::pair{0L, 10L}
                                                               : std::pair{-2L, 2L};
    if (!NumberValue(fields, "push_priority", "Priority", low, high, &value, message)) {
      *configuration = WritePushConfig(c);
      return false;
    }
    c.priority = static_cast<int>(value);
  }
  *configuration = WritePushConfig(c);
  return CheckPushConfig(c, message);
}

// One instantiation per service gives the plain function pointer that PluginForm needs. The test
// button follows the service's fields.
template <PushService kService>
std::string Render(const std::string& configuration, const PluginFormContext&) {
  return RenderService(kService, configuration) + TestButton(PushKeyOf(kService));
}

template <PushService kService>
bool Read(const FormValues& fields, const PluginFormContext&, std::string* configuration,
          std::string* message) {
  return ReadService(kService, fields, configuration, message);
}

std::string RenderAddresses(const std::string& configuration, const PluginFormContext&) {
  const NotifyConfig config = ReadNotifyConfig(configuration);
  std::vector<NotifyAddress> addresses;
  std::string ignored;
  std::string shown;
  // The set addresses' labels are joined with ", " for the hint. If the stored text does not
  // parse, the hint just says "Set" with no labels.
  if (ParseNotifyAddresses(config.urls, &addresses, &ignored)) {
    for (const NotifyAddress& address : addresses) {
      shown += (shown.empty() ? "" : ", ") + address.label;
    }
  }
  return "<div class=\"plugin-form\">" +
         SecretField("push_urls", "Notification addresses", config.urls, shown) +
         "<p class=\"hint\">" +
         HtmlEscape(
             "Addresses such as ntfys://ntfy.sh/topic, gotifys://host/token, "
             "tgram://bottoken/chatid, discord://id/token, slack://A/B/C, "
             "matrixs://token@host/!room:server, pover://user@token, jsons://host/path, "
             "mailto://name@example.com; separated by blanks or new lines. They hold tokens, "
             "so they are not shown again.") +
         "</p>" + TitleField(config.title) + "</div>" + TestButton(kSendNotifyAddressKey);
}

// The addresses are a single secret, so leaving the field empty keeps them. The check parses them
// and writes any parse error into message, after the configuration is already written.
bool ReadAddresses(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                   std::string* message) {
  NotifyConfig config;
  config.urls = SecretValue(fields, "push_urls");
  config.title = FieldValue(fields, "push_title");
  *configuration = WriteNotifyConfig(config);
  std::vector<NotifyAddress> addresses;
  return ParseNotifyAddresses(config.urls, &addresses, message);
}

}  // namespace

// An out-of-range service value gives an empty key.
const char* PushKeyOf(PushService service) {
  switch (service) {
    case PushService::kNtfy: return kSendNtfyKey;
    case PushService::kGotify: return kSendGotifyKey;
    case PushService::kTelegram: return kSendTelegramKey;
    case PushService::kDiscord: return kSendDiscordKey;
    case PushService::kSlack: return kSendSlackKey;
    case PushService::kMatrix: return kSendMatrixKey;
    case PushService::kPushover: return kSendPushoverKey;
    case PushService::kWebhook: return kSendWebhookKey;
  }
  return "";
}

// This seals the secrets of every push item in a multiple-delivery list before the list rides in
// the page. UnsealItemSecrets reverses it when the list is read back.
std::string SealItemSecrets(const std::string& multi_configuration) {
  return MapItems(multi_configuration, &Seal);
}

std::string UnsealItemSecrets(const std::string& carried) { return MapItems(carried, &Unseal); }

// The key order here is the order of the form table.
std::vector<PluginForm> PushForms() {
  using enum PushService;
  return {
      {kSendNtfyKey, "ntfy", &Render<kNtfy>, &Read<kNtfy>},
      {kSendGotifyKey, "Gotify", &Render<kGotify>, &Read<kGotify>},
      {kSendTelegramKey, "Telegram", &Render<kTelegram>, &Read<kTelegram>},
      {kSendDiscordKey, "Discord", &Render<kDiscord>, &Read<kDiscord>},
      {kSendSlackKey, "Slack", &Render<kSlack>, &Read<kSlack>},
      {kSendMatrixKey, "Matrix", &Render<kMatrix>, &Read<kMatrix>},
      {kSendPushoverKey, "Pushover", &Render<kPushover>, &Read<kPushover>},
      {kSendWebhookKey, "JSON web hook", &Render<kWebhook>, &Read<kWebhook>},
      {kSendNotifyAddressKey, "Notification addresses", &RenderAddresses, &ReadAddresses},
  };
}

}  // namespace vlm
