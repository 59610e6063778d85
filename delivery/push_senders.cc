/*
 * Turns a push-service configuration and an alert into one HTTP request, then sends it.
 * ReadPushConfig reads every element whatever the service, while WritePushConfig writes back only
 * the fields that FieldsOf gives the service. BuildPushRequest first runs the checks that several
 * services share: the base address, the hook address and the priority range. It then hands off to
 * one Build* function per service, which fills the HttpCall with address, headers and JSON body.
 * SendPush performs that call and turns a transport failure or a non-2xx status into the error
 * text. CutInLines and FillBodyTemplate shape the texts, and CheckPushConfig runs the whole build
 * with a sample message without sending it.
 */
#include "delivery/push_senders.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "delivery/mime.h"
#include "delivery/push_messages.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"
#include "plugins/url.h"

namespace vlm {
namespace {

using nlohmann::json;

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…"
constexpr char kDefaultTitle[] = "Velmorant";
constexpr char kJsonType[] = "application/json";

// Texts from sources are bytes; JSON wants UTF-8, so a byte that does not
// fit becomes U+FFFD rather than failing the whole send.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A byte of the form 10xxxxxx continues a UTF-8 sequence, so skipping these bytes counts each
// character once; "é" (0xC3 0xA9) counts as 1.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CountChars(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += IsContinuation(c) ? 0 : 1;
  return count;
}

// The byte length of the first `chars` characters of `text`.
size_t PrefixBytes(std::string_view text, size_t chars) {
  // For "aéb" with chars 2, the loop breaks at 'b' (i 3), so the continuation byte of the last
  // kept character is included. When `chars` reaches or passes the character count, the loop
  // returns text.size().
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if (!IsContinuation(text[i]) && seen++ == chars) break;
  }
  return i;
}

// Cuts at the first zero byte, then keeps at most kAnswerQuote characters without splitting a
// UTF-8 sequence.
std::string TrimmedQuote(std::string_view answer) {
  const size_t zero = answer.find('\0');
  if (zero != std::string_view::npos) answer = answer.substr(0, zero);
  std::string quote(answer.substr(0, PrefixBytes(answer, kAnswerQuote)));
  // One line in the run log, whatever the service sent.
  for (char& c : quote) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return quote;
}

// Only the value is escaped; the key goes in as it is, so keys must be plain element names.
std::string Element(std::string_view key, std::string_view value) {
  std::string out = "<";
  out += key;
  out += '>';
  out += Escape(value);
  out += "</";
  out += key;
  out += '>';
  return out;
}

std::string ReadText(std::string_view text, std::string_view key) {
  std::string_view raw;
  // An absent element and an empty one both read as an empty string.
  return ReadElementView(text, key, &raw) ? Unescape(raw) : std::string();
}

// Which fields each service keeps.
enum Field : unsigned {
  kServer = 1u << 0,
  kTopic = 1u << 1,
  kToken = 1u << 2,
  kUser = 1u << 3,
  kPassword = 1u << 4,
  kPriority = 1u << 5,
  kTags = 1u << 6,
  kClick = 1u << 7,
  kMarkdown = 1u << 8,
  kChat = 1u << 9,
  kHtml = 1u << 10,
  kRoom = 1u << 11,
  kSound = 1u << 12,
  kUrl = 1u << 13,
  kMethod = 1u << 14,
  kHeaders = 1u << 15,
  kBody = 1u << 16,
};

unsigned FieldsOf(PushService service) {
  switch (service) {
    case PushService::kNtfy:
      return kServer | kTopic | kToken | kUser | kPassword | kPriority | kTags | kClick | kMarkdown;
    case PushService::kGotify: return kServer | kToken | kPriority;
    case PushService::kTelegram: return kServer | kToken | kChat | kHtml;
    case PushService::kDiscord:
    case PushService::kSlack: return kUrl;
    case PushService::kMatrix: return kServer | kToken | kRoom;
    case PushService::kPushover: return kServer | kToken | kUser | kPriority | kSound;
    case PushService::kWebhook: return kUrl | kMethod | kHeaders | kBody;
  }
  // An enum value not listed gives no fields, so only the title is written and no shared check
  // applies.
  return 0;
}

// Used only when the <priority> element is absent: Gotify gets 5, every other service gets 0.
int DefaultPriority(PushService service) { return service == PushService::kGotify ? 5 : 0; }

struct PriorityRange {
  int low, high;
};
// Only consulted for services that have kPriority (ntfy, Gotify, Pushover), so the default branch
// serves Pushover. For ntfy, 0 is in range but BuildNtfy leaves it out of the body.
PriorityRange PriorityRangeOf(PushService service) {
  switch (service) {
    case PushService::kNtfy: return {0, 5};
    case PushService::kGotify: return {0, 10};
    default: return {-2, 2};
  }
}

// The address, checked to be http or https; `field` names it in the reason.
bool CheckAddress(std::string_view address, std::string* error) {
  UrlParts parts;
  // SplitUrl decides whether this is an http(s) address; on failure the reason quotes the address
  // itself.
  if (SplitUrl(address, kDialogHostLimit, &parts)) return true;
  *error = FormatMessage(msg::kPushNotHttp, std::string(address).c_str());
  return false;
}

std::string BaseOf(const PushConfig& config) {
  // Discord, Slack and the web hook have an empty default, so their base is empty unless a server
  // was set.
  std::string base =
      config.server.empty() ? std::string(DefaultServer(config.service)) : config.server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A secret that goes into the path may not change the path.
bool PathSafe(std::string_view text) {
  // Rejects the characters that would end or reshape a path segment or pre-encode one.
  // BuildTelegram puts the token between "/bot" and "/sendMessage".
  return text.find_first_of("/?#% \t\r\n") == std::string_view::npos;
}

std::string PercentEncodeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only unreserved characters pass; all others become uppercase %XX, so "!abc:example.org"
    // becomes "%21abc%3Aexample.org".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string TitleOf(const PushConfig& config, const PushMessage& message) {
  // Precedence: the message's title, then the configuration's, then kDefaultTitle.
  if (!message.title.empty()) return message.title;
  return config.title.empty() ? kDefaultTitle : config.title;
}

std::string MessageText(const PushMessage& message) {
  const size_t zero = message.text.find('\0');
  // Text after a zero byte is dropped, matching how producers count the message.
  return zero == std::string::npos ? message.text : message.text.substr(0, zero);
}

std::string HtmlText(std::string_view text) {
  std::string out;
  // Escapes only the three characters that start a tag or an entity; quotes pass through
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

// "Name: value" lines of the web hook; blank lines are skipped. A
// Content-Type line replaces the JSON type.
bool ReadHeaderLines(std::string_view text, std::vector<std::string>* lines,
                     std::string* content_type, std::string* error) {
  // For "X-Key: abc\r\n\nAccept:json" this yields "X-Key: abc" and "Accept: json". The blank line
  // is skipped and each value loses its leading blanks, though not its trailing ones.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // Only one trailing CR was removed, so any CR left inside the line fails it rather than
    // splitting it into two headers.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      *error = Message(msg::kPushHeaderBreak);
      return false;
    }
    const size_t colon = line.find(':');
    // A colon at position 0 means an empty name and is refused.
    bool good = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; good && i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      // A token: visible characters other than separators.
      good = c > 0x20 && c < 0x7f &&
             std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
    }
    if (!good) {
      *error = FormatMessage(msg::kPushBadHeader, std::string(line).c_str());
      return false;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    // The name is matched without regard to case. When several Content-Type lines appear, the last
    // one wins, and none of them goes into the header list.
    if (LowerAscii(line.substr(0, colon)) == "content-type") {
      *content_type = std::string(value);
    } else {
      lines->push_back(std::string(line.substr(0, colon)) + ": " + std::string(value));
    }
  }
  return true;
}

void SetJson(HttpCall* call, const json& body) {
  // Sets the body and its type together, so a builder cannot send JSON under another type.
  call->post_data = Dump(body);
  call->content_type = kJsonType;
}

// Requires a topic. Tags are split on commas and trimmed of spaces, with empty ones dropped, so "
// a, ,b " gives ["a","b"]. For authorization a token wins over user and password, and a password
// without a user is refused.
bool BuildNtfy(const PushConfig& config, const PushMessage& message, HttpCall* call,
               std::string* error) {
  if (config.topic.empty()) {
    *error = Message(msg::kPushNoTopic);
    return false;
  }
  json body = {{"topic", config.topic},
               {"message", MessageText(message)},
               {"title", TitleOf(config, message)}};
  // A priority of 0 means "not sent", so ntfy applies its own default.
  if (config.priority > 0) body["priority"] = config.priority;
  json tags = json::array();
  std::string_view rest = config.tags;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view tag = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (!tag.empty()) tags.push_back(std::string(tag));
  }
  if (!tags.empty()) body["tags"] = std::move(tags);
  if (!config.click.empty()) {
    if (!CheckAddress(config.click, error)) return false;
    body["click"] = config.click;
  }
  if (config.markdown) body["markdown"] = true;
  // ntfy takes JSON at its root, the topic inside.
  call->url = BaseOf(config) + "/";
  SetJson(call, body);
  if (!config.token.empty()) {
    call->headers.push_back("Authorization: Bearer " + config.token);
  } else if (!config.user.empty()) {
    call->headers.push_back("Authorization: Basic " +
                            Base64Encode(config.user + ":" + config.password));
  } else if (!config.password.empty()) {
    *error = Message(msg::kPushNeedsPassword);
    return false;
  }
  return true;
}

// The token goes in the X-Gotify-Key header and the priority is always sent; when none was
// configured, DefaultPriority made it 5.
bool BuildGotify(const PushConfig& config, const PushMessage& message, HttpCall* call,
                 std::string* error) {
  if (config.token.empty()) {
    *error = FormatMessage(msg::kPushNoToken, "application token");
    return false;
  }
  call->url = BaseOf(config) + "/message";
  call->headers.push_back("X-Gotify-Key: " + config.token);
  SetJson(call, {{"title", TitleOf(config, message)},
                 {"message", MessageText(message)},
                 {"priority", config.priority}});
  return true;
}

bool BuildTelegram(const PushConfig& config, const PushMessage& message, HttpCall* call,
                   std::string* error) {
  // The token becomes part of the path, so a token that could alter the path is refused like a
  // missing one.
  if (config.token.empty() || !PathSafe(config.token)) {
    *error = FormatMessage(msg::kPushNoToken, "bot token");
    return false;
  }
  if (config.chat_id.empty()) {
    *error = Message(msg::kPushNoChat);
    return false;
  }
  const std::string title = TitleOf(config, message);
  // In HTML mode only the title is escaped and bolded; the message text is appended as it is. The
  // combined text is then cut to kTelegramTextLimit.
  const std::string head = config.html ? "<b>" + HtmlText(title) + "</b>\n" : title + "\n";
  json body = {{"chat_id", config.chat_id},
               {"text", CutInLines(head + MessageText(message), kTelegramTextLimit)}};
  if (config.html) body["parse_mode"] = "HTML";
  call->url = BaseOf(config) + "/bot" + config.token + "/sendMessage";
  SetJson(call, body);
  return true;
}

bool BuildDiscord(const PushConfig& config, const PushMessage& message, HttpCall* call,
                  std::string*) {
  // No error is possible here because BuildPushRequest has already required and checked
  // config.url.
  const std::string text = "**" + TitleOf(config, message) + "**\n" + MessageText(message);
  call->url = config.url;
  SetJson(call, {{"content", CutInLines(text, kDiscordContentLimit)}});
  return true;
}

bool BuildSlack(const PushConfig& config, const PushMessage& message, HttpCall* call,
                std::string*) {
  // Slack's header block holds a shorter text, so the title is cut to 150 characters there.
  constexpr size_t kHeaderLimit = 150;
  const std::string title = TitleOf(config, message);
  const std::string text = MessageText(message);
  json blocks = json::array();
  blocks.push_back({{"type", "header"},
                    {"text", {{"type", "plain_text"}, {"text", CutInLines(title, kHeaderLimit)}}}});
  // A section may not be empty.
  if (!text.empty()) {
    blocks.push_back(
        {{"type", "section"},
         {"text", {{"type", "mrkdwn"}, {"text", CutInLines(text, kSlackBlockLimit)}}}});
  }
  call->url = config.url;
  // The top-level "text" repeats the title and message as a plain fallback next to the blocks.
  SetJson(call, {{"text", CutInLines(title + "\n" + text, kSlackBlockLimit)}, {"blocks", blocks}});
  return true;
}

bool BuildMatrix(const PushConfig& config, const PushMessage& message, HttpCall* call,
                 std::string* error) {
  if (config.token.empty()) {
    *error = FormatMessage(msg::kPushNoToken, "access token");
    return false;
  }
  if (config.room.empty()) {
    *error = Message(msg::kPushNoRoom);
    return false;
  }
  // The room must start with '!' and contain a ':'. It is then percent-encoded, so both characters
  // travel as %21 and %3A inside the path.
  if (config.room.front() != '!' || config.room.find(':') == std::string::npos) {
    *error = Message(msg::kPushBadRoom);
    return false;
  }
  // A new id per call, stripped of dashes, makes each send its own transaction under PUT.
  std::string transaction = "vlm" + NewId();
  ReplaceAll(&transaction, "-", "");
  call->url = BaseOf(config) + "/_matrix/client/v3/rooms/" + PercentEncodeAll(config.room) +
              "/send/m.room.message/" + transaction;
  call->verb = "PUT";
  call->headers.push_back("Authorization: Bearer " + config.token);
  SetJson(call, {{"msgtype", "m.text"},
                 {"body", TitleOf(config, message) + "\n" + MessageText(message)}});
  return true;
}

bool BuildPushover(const PushConfig& config, const PushMessage& message, HttpCall* call,
                   std::string* error) {
  constexpr size_t kTitleLimit = 250;
  if (config.token.empty()) {
    *error = FormatMessage(msg::kPushNoToken, "application token");
    return false;
  }
  if (config.user.empty()) {
    *error = Message(msg::kPushNoUserKey);
    return false;
  }
  json body = {{"token", config.token},
               {"user", config.user},
               {"title", CutInLines(TitleOf(config, message), kTitleLimit)},
               {"message", CutInLines(MessageText(message), kPushoverMessageLimit)}};
  // Priority 0 is left out. Priority 2 adds the retry and expire values that emergency messages
  // require.
  if (config.priority != 0) body["priority"] = config.priority;
  if (config.priority == 2) {
    // Emergency messages repeat until acknowledged: every minute for an hour.
    body["retry"] = 60;
    body["expire"] = 3600;
  }
  if (!config.sound.empty()) body["sound"] = config.sound;
  call->url = BaseOf(config) + "/1/messages.json";
  SetJson(call, body);
  return true;
}

bool BuildWebhook(const PushConfig& config, const PushMessage& message, HttpCall* call,
                  std::string* error) {
  // The match is exact and case-sensitive: "post" is refused.
  if (config.method != "POST" && config.method != "PUT") {
    *error = Message(msg::kPushBadMethod);
    return false;
  }
  std::string content_type = kJsonType;
  if (!ReadHeaderLines(config.headers, &call->headers, &content_type, error)) return false;
  // The resolved title is filled in before templating, so {{title}} and {{name}} never come out
  // empty.
  PushMessage filled = message;
  filled.title = TitleOf(config, message);
  if (!FillBodyTemplate(config.body, filled, &call->post_data, error)) return false;
  call->url = config.url;
  call->verb = config.method;
  call->content_type = content_type;
  return true;
}

}  // namespace

std::string_view DefaultServer(PushService service) {
  switch (service) {
    case PushService::kNtfy: return "https://ntfy.sh";
    case PushService::kTelegram: return "https://api.telegram.org";
    case PushService::kMatrix: return "https://matrix.org";
    case PushService::kPushover: return "https://api.pushover.net";
    default: return "";
  }
}

// Every element is read regardless of service. Flags are true only for exactly 1, and an empty or
// absent method keeps "POST".
PushConfig ReadPushConfig(PushService service, std::string_view text) {
  PushConfig config;
  config.service = service;
  config.server = ReadText(text, "server");
  config.title = ReadText(text, "title");
  config.topic = ReadText(text, "topic");
  config.token = ReadText(text, "token");
  config.user = ReadText(text, "user");
  config.password = ReadText(text, "password");
  std::string_view raw;
  config.priority =
      ReadElementView(text, "priority", &raw) ? ReadInt(raw) : DefaultPriority(service);
  config.tags = ReadText(text, "tags");
  config.click = ReadText(text, "click");
  config.markdown = ReadElementView(text, "markdown", &raw) && ReadInt(raw) == 1;
  config.chat_id = ReadText(text, "chat_id");
  config.html = ReadElementView(text, "is_html", &raw) && ReadInt(raw) == 1;
  config.room = ReadText(text, "room");
  config.sound = ReadText(text, "sound");
  config.url = ReadText(text, "url");
  const std::string method = ReadText(text, "method");
  if (!method.empty()) config.method = method;
  config.headers = ReadText(text, "headers");
  config.body = ReadText(text, "body");
  return config;
}

// The title is always written; all other fields only when the service's mask has them. Flags are
// written as "1" or "0", which ReadPushConfig reads back unchanged.
std::string WritePushConfig(const PushConfig& config) {
  const unsigned fields = FieldsOf(config.service);
  std::string out;
  auto add = [&](Field field, std::string_view key, std::string_view value) {
    if ((fields & field) != 0) out += Element(key, value);
  };
  add(kServer, "server", config.server);
  add(kUrl, "url", config.url);
  out += Element("title", config.title);
  add(kTopic, "topic", config.topic);
  add(kToken, "token", config.token);
  add(kUser, "user", config.user);
  add(kPassword, "password", config.password);
  add(kPriority, "priority", std::to_string(config.priority));
  add(kTags, "tags", config.tags);
  add(kClick, "click", config.click);
  add(kMarkdown, "markdown", config.markdown ? "1" : "0");
  add(kChat, "chat_id", config.chat_id);
  add(kHtml, "is_html", config.html ? "1" : "0");
  add(kRoom, "room", config.room);
  add(kSound, "sound", config.sound);
  add(kMethod, "method", config.method);
  add(kHeaders, "headers", config.headers);
  add(kBody, "body", config.body);
  return out;
}

std::string CutInLines(std::string_view text, size_t limit) {
  // For example, limit 10 and "abc\ndefgh\nij" (12 characters) leave room 9. "abc\n" (4) fits,
  // while adding "defgh\n" (6) makes 10, so the result is "abc\n…" with its newline kept.
  if (CountChars(text) <= limit) return std::string(text);
  // Without this check a zero limit would make limit - 1 wrap around.
  if (limit == 0) return std::string();
  // Room for the "…" itself.
  const size_t room = limit - 1;
  size_t keep = 0;  // bytes of the whole lines that fit
  size_t chars = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const size_t line_chars = CountChars(text.substr(start, end - start));
    if (chars + line_chars > room) break;
    chars += line_chars;
    keep = end;
    start = end;
  }
  // Not even the first line fits: cut inside it.
  if (keep == 0) keep = PrefixBytes(text, room);
  return std::string(text.substr(0, keep)) + kEllipsis;
}

bool FillBodyTemplate(std::string_view body_template, const PushMessage& message, std::string* body,
                      std::string* error) {
  static constexpr char kDefaultBody[] =
      R"({"title": {{title}}, "message": {{message}}, "name": {{name}}, "time": {{time}}})";
  // A blank or whitespace-only template falls back to the default body.
  if (body_template.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    body_template = kDefaultBody;
  }
  const std::string text = MessageText(message);
  // "name" and "title" both read the message title.
  const std::array<std::pair<std::string_view, const std::string*>, 7> values = {{
      {"name", &message.title},
      {"title", &message.title},
      {"message", &text},
      {"time", &message.time},
      {"id", &message.id},
      {"source", &message.source},
      {"outcome", &message.outcome},
  }};
  std::string out;
  bool in_string = false;
  // The scan tracks whether it is inside a JSON string by toggling on quotes. A {{x}} that is
  // unknown or has no closing "}}" is copied character by character, unchanged.
  for (size_t i = 0; i < body_template.size();) {
    const char c = body_template[i];
    if (c == '{' && body_template.substr(i, 2) == "{{") {
      const size_t close = body_template.find("}}", i + 2);
      const std::string_view name = close == std::string_view::npos
                                        ? std::string_view()
                                        : body_template.substr(i + 2, close - i - 2);
      const std::string* value = nullptr;
      for (const auto& [key, field] : values) {
        if (key == name) value = field;
      }
      if (value != nullptr) {
        // For the message say "hi", Dump gives "say \"hi\"" with its quotes. Outside a string all
        // of it is inserted; inside a string only say \"hi\" is inserted.
        std::string quoted = Dump(*value);
        // Inside a string only the escaped characters go in, outside it the
        // whole string.
        out += in_string ? quoted.substr(1, quoted.size() - 2) : quoted;
        i = close + 2;
        continue;
      }
    }
    // Escape pairs are copied whole, so a \" inside a string does not toggle in_string.
    if (in_string && c == '\\' && i + 1 < body_template.size()) {
      out += body_template.substr(i, 2);
      i += 2;
      continue;
    }
    if (c == '"') in_string = !in_string;
    out += c;
    ++i;
  }
  try {
    // The parse only validates; the filled text is sent as written, keeping the template's own
    // layout.
    const json parsed = json::parse(out);
    static_cast<void>(parsed);
  } catch (const json::parse_error& e) {
    *error = FormatMessage(msg::kPushBodyNotJson, e.what());
    return false;
  }
  *body = std::move(out);
  return true;
}

bool BuildPushRequest(const PushConfig& config, const PushMessage& message, HttpCall* call,
                      std::string* error) {
  *call = HttpCall{};
  call->verb = "POST";
  const unsigned fields = FieldsOf(config.service);
  // BaseOf applies the public default, so an empty server is checked as that default address.
  if ((fields & kServer) != 0 && !CheckAddress(BaseOf(config), error)) return false;
  if ((fields & kUrl) != 0) {
    if (config.url.empty()) {
      *error = Message(msg::kPushNoHookUrl);
      return false;
    }
    if (!CheckAddress(config.url, error)) return false;
  }
  if ((fields & kPriority) != 0) {
    const PriorityRange range = PriorityRangeOf(config.service);
    if (config.priority < range.low || config.priority > range.high) {
      *error = FormatMessage(msg::kPushBadPriority, range.low, range.high);
      return false;
    }
  }
  switch (config.service) {
    case PushService::kNtfy: return BuildNtfy(config, message, call, error);
    case PushService::kGotify: return BuildGotify(config, message, call, error);
    case PushService::kTelegram: return BuildTelegram(config, message, call, error);
    case PushService::kDiscord: return BuildDiscord(config, message, call, error);
    case PushService::kSlack: return BuildSlack(config, message, call, error);
    case PushService::kMatrix: return BuildMatrix(config, message, call, error);
    case PushService::kPushover: return BuildPushover(config, message, call, error);
    case PushService::kWebhook: return BuildWebhook(config, message, call, error);
  }
  return false;
}

// A transport failure (result nonzero) is reported with its own message. Otherwise the status
// decides, and both outcomes quote at most kAnswerQuote characters of the answer.
bool SendPush(const PushConfig& config, const PushMessage& message, const HttpOptions& options,
              std::string* answer, std::string* error) {
  HttpCall call;
  if (!BuildPushRequest(config, message, &call, error)) return false;
  const HttpResult result = PerformHttp(call, options);
  if (result.result != 0) {
    *error = FormatMessage(msg::kPushRequestFailed, Message(result.result), result.detail.c_str());
    return false;
  }
  const std::string quote = TrimmedQuote(result.body);
  if (result.status >= 200 && result.status < 300) {
    *answer = FormatMessage(msg::kPushSentAnswer, result.status, quote.c_str());
    return true;
  }
  *error = FormatMessage(msg::kPushAnswered, result.status, quote.c_str());
  // What a later retry should wait for, as the service asked.
  if (!result.retry_after.empty()) {
    *error += FormatMessage(msg::kPushRetryAfter, result.retry_after.c_str());
  }
  return false;
}

// Builds the request only and sends nothing. Because the sample message carries a title, text and
// time, a web hook template is filled and checked as JSON.
bool CheckPushConfig(const PushConfig& config, std::string* message) {
  PushMessage sample;
  sample.text = Message(msg::kPushTestText);
  sample.time = FormatTimeStamp(Now());
  sample.title = config.title.empty() ? kDefaultTitle : config.title;
  HttpCall call;
  return BuildPushRequest(config, sample, &call, message);
}

std::string PushDescription(PushService service) {
  // The message ids are relied on to follow kDescribeNtfy in the enum's order.
  return Message(msg::kDescribeNtfy + static_cast<int>(service));
}

std::string PushSpecificDescription(PushService service, std::string_view configuration) {
  const PushConfig config = ReadPushConfig(service, configuration);
  // Only the host, topic, chat id, room or method is shown, so a token placed in a Telegram path
  // never appears. An address that does not parse falls back to the generic description.
  const std::string address = (FieldsOf(service) & kUrl) != 0 ? config.url : BaseOf(config);
  UrlParts parts;
  if (!SplitUrl(address, kDialogHostLimit, &parts)) return PushDescription(service);
  const char* host = parts.host.c_str();
  switch (service) {
    case PushService::kNtfy: return FormatMessage(msg::kNtfyTopicOn, config.topic.c_str(), host);
    case PushService::kGotify: return FormatMessage(msg::kGotifyOn, host);
    case PushService::kTelegram: return FormatMessage(msg::kTelegramChat, config.chat_id.c_str());
    case PushService::kDiscord: return FormatMessage(msg::kDiscordOn, host);
    case PushService::kSlack: return FormatMessage(msg::kSlackOn, host);
    case PushService::kMatrix: return FormatMessage(msg::kMatrixRoomOn, config.room.c_str(), host);
    case PushService::kPushover: return FormatMessage(msg::kPushoverOn, host);
    case PushService::kWebhook: return FormatMessage(msg::kWebhookOn, config.method.c_str(), host);
  }
  return PushDescription(service);
}

}  // namespace vlm
