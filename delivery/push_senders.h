// Phone push and chat senders: ntfy, Gotify, Telegram, Discord, Slack,
// Matrix, Pushover and JSON web hooks. Each turns its configuration and the
// alert into one HTTP request and performs it through PerformHttp
// (certificates verified, proxy from the environment, the caller's time
// limits). Texts longer than a service takes are cut in whole lines, ending
// with "…". Anything but a 2xx answer is a failed send whose reason gives the
// HTTP status and the first 200 characters of the service's answer; a
// configuration that cannot make a request fails before anything is sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plugins/http_request.h"

namespace vlm {

enum class PushService {
  kNtfy,
  kGotify,
  kTelegram,
  kDiscord,
  kSlack,
  kMatrix,
  kPushover,
  kWebhook
};

// One record for every service; each reads and writes only its own fields.
// token and password are secrets.
struct PushConfig {
  PushService service = PushService::kNtfy;
  std::string server;           // base address; empty: the service's public one
  std::string title;            // the notification's name as sent; empty: "Velmorant"
  std::string topic;            // ntfy
  std::string token;            // ntfy access, Gotify application, bot, Matrix access, Pushover app
  std::string user;             // ntfy user; Pushover user key
  std::string password;         // ntfy
  int priority = 0;             // ntfy 1-5, Gotify 0-10, Pushover -2..2; ntfy 0: not sent
  std::string tags;             // ntfy, separated by commas
  std::string click;            // ntfy
  bool markdown = false;        // ntfy
  std::string chat_id;          // Telegram
  bool html = false;            // Telegram: HTML parse mode, else plain text
  std::string room;             // Matrix room id ("!id:server")
  std::string sound;            // Pushover
  std::string url;              // Discord, Slack and JSON web hook address
  std::string method = "POST";  // JSON web hook: POST or PUT
  std::string headers;          // JSON web hook: "Name: value" lines
  std::string body;             // JSON web hook template; empty: the default body
};

PushConfig ReadPushConfig(PushService service, std::string_view text);
std::string WritePushConfig(const PushConfig& config);
// The public address used when `server` is empty; empty for the services
// that take a whole address (Discord, Slack, JSON web hook).
std::string_view DefaultServer(PushService service);

// The service limits, in characters.
inline constexpr size_t kTelegramTextLimit = 4096;
inline constexpr size_t kDiscordContentLimit = 2000;
inline constexpr size_t kSlackBlockLimit = 3000;
inline constexpr size_t kPushoverMessageLimit = 1024;
// How much of a service's answer a failure quotes.
inline constexpr size_t kAnswerQuote = 200;

// `text` cut to at most `limit` characters (UTF-8 sequences count as one) at
// a line end, with "…" as its last character when anything was left out. A
// first line longer than the limit is itself cut.
std::string CutInLines(std::string_view text, size_t limit);

// What one alert sends. The JSON web hook's template may name every field.
struct PushMessage {
  std::string text;    // the alert message
  std::string title;   // empty: the configuration's title
  std::string time;    // local time of the send
  std::string id;      // notification id, when known
  std::string source;  // address of the source, when known
  std::string outcome = "alert";
};

// The JSON web hook's body: `body_template` (the default body when empty)
// with {{name}}, {{message}}, {{title}}, {{time}}, {{id}}, {{source}} and
// {{outcome}} filled in, each escaped for where it stands (inside a JSON
// string, or as a whole JSON string outside one). False with the reason when
// the result is not valid JSON.
bool FillBodyTemplate(std::string_view body_template, const PushMessage& message, std::string* body,
                      std::string* error);

// The request the configuration makes for `message`; false with a clear
// reason (no http(s) address, empty topic or token, a bad header line, a
// body that is not JSON).
bool BuildPushRequest(const PushConfig& config, const PushMessage& message, HttpCall* call,
                      std::string* error);

// Builds and performs the request. True on a 2xx answer, `answer` then
// quoting the service (status and the start of its answer); else false with
// the reason in `error`.
bool SendPush(const PushConfig& config, const PushMessage& message, const HttpOptions& options,
              std::string* answer, std::string* error);

// The form's checks: the first problem, with the message to show. The JSON
// web hook's template is filled with a sample message.
bool CheckPushConfig(const PushConfig& config, std::string* message);

std::string PushDescription(PushService service);
// Names where it sends, never a secret.
std::string PushSpecificDescription(PushService service, std::string_view configuration);

}  // namespace vlm
