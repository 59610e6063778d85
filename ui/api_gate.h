// The gate of the API (/api/v1/...) and of the Atom feed (/feed.atom): what
// a request must carry before any of their handlers runs. It stands beside
// the main window's gate, not behind it: the window's cookie opens no API
// address, and the API token opens no page.
//
// - Host: checked by the main window's gate first, for every address.
// - Origin: absent, or our own address; anything else is another site (403).
//   No CORS header is ever sent, so no other site can read an answer.
// - At most `per_second` requests a second from one client address (429),
//   counted before the token, so guessing it is as slow as using it.
// - The API: "Authorization: Bearer <settings\apiToken>" (401); the feed:
//   "?key=<settings\feedKey>" (401). Both are made on first use and compared
//   in constant time. Without a registry there is nothing to compare: 403.
// - Bodies above kMaxApiBody (a notification file with every byte
//   percent-escaped) are refused from their Content-Length before they are
//   read (413).
// Every refusal is JSON: {"code": <message number>, "message": <text>}.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/alert_limits.h"
#include "platform/registry.h"

namespace vlm {

inline constexpr size_t kMaxApiBody = 3 * kMaxFileText + 4096;
inline constexpr int kApiRequestsPerSecond = 50;

// The API's and the feed's secrets: the stored one when usable, else a new
// random one stored at once. False with the reason when it cannot be
// stored (`*secret` still holds a usable one for this answer).
bool EnsureApiToken(Registry& registry, std::string* token, std::string* error);
bool EnsureFeedKey(Registry& registry, std::string* key, std::string* error);
// Replaces the secret with a new random one.
bool RenewApiToken(Registry& registry, std::string* token, std::string* error);
bool RenewFeedKey(Registry& registry, std::string* key, std::string* error);

// Constant-time comparison (CRYPTO_memcmp); an empty secret matches nothing.
bool SameSecret(std::string_view given, std::string_view secret);

bool IsApiPath(std::string_view path);   // "/api/" and below
bool IsFeedPath(std::string_view path);  // "/feed.atom"

// {"code": message, "message": `text` (empty: the message as it stands)}
// with `status`, and the fields of `extra` when it is an object.
void SendApiError(httplib::Response& res, int status, int message, std::string text = {},
                  nlohmann::json extra = nullptr);

// Counts requests per client in one-second windows.
class RateLimiter {
 public:
  explicit RateLimiter(int per_second) : per_second_(per_second) {}
  // False when the client has used up its second. A zero or negative
  // limit admits everyone.
  bool Admit(const std::string& client, std::chrono::steady_clock::time_point now);
  int per_second() const { return per_second_; }

 private:
  struct Window {
    std::chrono::steady_clock::time_point start;
    int count = 0;
  };
  const int per_second_;
  std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

class ApiGate {
 public:
  // `registry` may be null (the API and the feed are then refused).
  ApiGate(Registry* registry, int per_second) : registry_(registry), limiter_(per_second) {}
  // True when the request was refused and `res` says why; false to let it
  // through to its handler. `port` is the window's: its two origins are
  // "http://127.0.0.1:<port>" and "http://localhost:<port>".
  bool Refuse(const httplib::Request& req, httplib::Response& res, int port);

 private:
  Registry* registry_;
  RateLimiter limiter_;
};

}  // namespace vlm
