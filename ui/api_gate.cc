/*
 * Guards the API and feed addresses and keeps their secrets in the registry under the "settings"
 * key. Secrets are made lazily: each request that reaches the secret check ensures one exists,
 * replacing a stored value that is missing or malformed. ApiGate::Refuse runs its checks in a
 * fixed order: origin, fetch site, rate, registry, then the feed key or the bearer token and body
 * size. Every refusal goes through SendApiError and closes the connection. The RateLimiter it owns
 * keeps one counting window per client address under its own mutex.
 */
#include "ui/api_gate.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "ui/api_messages.h"
#include "usecases/alert_json.h"

namespace vlm {
namespace {

constexpr char kApiTokenName[] = "apiToken";
constexpr char kFeedKeyName[] = "feedKey";
constexpr size_t kMinSecretLength = 32;

// A stored value shorter than 32, longer than 128, or with any character outside letters, digits,
// '-' and '_' is treated as absent and replaced.
bool UsableSecret(std::string_view secret) {
  if (secret.size() < kMinSecretLength || secret.size() > 128) return false;
  for (const char c : secret) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool NewSecret(Registry& registry, const char* name, std::string* secret, std::string* error) {
  // Two ids make a secret of 244 random bits.
  *secret = NewId() + NewId();
  // The secret is already in `*secret` before it is stored, so a failed store still leaves a value
  // for this request.
  return registry.SetValue(SettingsKey("settings"), name, *secret, error);
}

bool EnsureSecret(Registry& registry, const char* name, std::string* secret, std::string* error) {
  if (registry.GetValue(SettingsKey("settings"), name, secret) && UsableSecret(*secret)) {
    return true;
  }
  return NewSecret(registry, name, secret, error);
}

// Only spaces and tabs count as blanks.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The token of "Bearer <token>" (the scheme in any case); empty otherwise.
std::string BearerToken(const httplib::Request& req) {
  // No Authorization header, or more than one, gives an empty token, and an empty token never
  // matches.
  if (req.get_header_value_count("Authorization") != 1) return "";
  const std::string header = req.get_header_value("Authorization");
  const std::string_view value = TrimBlanks(header);
  // For example, "  BEARER abc  " trims to "BEARER abc"; its first seven characters lowered are
  // "bearer ", so the token is "abc".
  if (value.size() < 7 || LowerAscii(value.substr(0, 7)) != "bearer ") return "";
  return std::string(TrimBlanks(value.substr(7)));
}

}  // namespace

bool EnsureApiToken(Registry& registry, std::string* token, std::string* error) {
  return EnsureSecret(registry, kApiTokenName, token, error);
}
bool EnsureFeedKey(Registry& registry, std::string* key, std::string* error) {
  return EnsureSecret(registry, kFeedKeyName, key, error);
}
bool RenewApiToken(Registry& registry, std::string* token, std::string* error) {
  return NewSecret(registry, kApiTokenName, token, error);
}
bool RenewFeedKey(Registry& registry, std::string* key, std::string* error) {
  return NewSecret(registry, kFeedKeyName, key, error);
}

bool SameSecret(std::string_view given, std::string_view secret) {
  // An empty stored secret refuses everything, including an empty token. Only the length is
  // compared before the constant-time byte comparison.
  if (secret.empty() || given.size() != secret.size()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// "/api" itself and anything under "/api/" match, but "/apiary" does not.
bool IsApiPath(std::string_view path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

bool IsFeedPath(std::string_view path) { return path == "/feed.atom"; }

void SendApiError(httplib::Response& res, int status, int message, std::string text,
                  nlohmann::json extra) {
  res.status = status;
  // An empty `text` falls back to the message's own text.
  nlohmann::json body = {{"code", message}, {"message", text.empty() ? Message(message) : text}};
  // update overwrites existing keys, so `extra` may replace "code" or "message".
  if (extra.is_object()) body.update(extra);
  res.set_content(JsonText(body), "application/json");
}

bool RateLimiter::Admit(const std::string& client, std::chrono::steady_clock::time_point now) {
  // A non-positive limit returns before taking the lock, so the map never grows.
  if (per_second_ <= 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Windows of clients that have gone quiet are dropped as the map grows.
  if (windows_.size() > 1024) {
    std::erase_if(windows_, [&](const auto& entry) {
      return now - entry.second.start >= std::chrono::seconds(1);
    });
  }
  Window& window = windows_[client];
  // Windows are fixed, not sliding. With a limit of 50, requests 1 to 50 within a second of the
  // window's start pass and the 51st is refused; a refused request does not add to the count.
  if (window.count == 0 || now - window.start >= std::chrono::seconds(1)) {
    window.start = now;
    window.count = 0;
  }
  if (window.count >= per_second_) return false;
  ++window.count;
  return true;
}

bool ApiGate::Refuse(const httplib::Request& req, httplib::Response& res, int port) {
  // A refused request's body is never read; the connection ends with it.
  auto refuse = [&](int status, int message, std::string text = {}) {
    SendApiError(res, status, message, std::move(text));
    res.set_header("Connection", "close");
    return true;
  };
  if (req.has_header("Origin")) {
    const std::string origin = LowerAscii(req.get_header_value("Origin"));
    const std::string ours = ":" + std::to_string(port);
    if (origin != "http://127.0.0.1" + ours && origin != "http://localhost" + ours) {
      return refuse(403, msg::kApiForeign);
    }
  }
  // This refuses a cross-site request even when it carries no Origin header.
  if (req.get_header_value("Sec-Fetch-Site") == "cross-site") return refuse(403, msg::kApiForeign);
  // The rate limit comes before the registry and secret checks, so refused guesses count against
  // the client too.
  if (!limiter_.Admit(req.remote_addr, std::chrono::steady_clock::now())) {
    res.set_header("Retry-After", "1");
    return refuse(429, msg::kApiTooMany, FormatMessage(msg::kApiTooMany, limiter_.per_second()));
  }
  if (registry_ == nullptr) return refuse(403, msg::kApiOff);
  std::string secret, error;
  // Feed requests stop here: they need exactly one "key" parameter and skip the bearer and
  // body-size checks.
  if (IsFeedPath(req.path)) {
    EnsureFeedKey(*registry_, &secret, &error);
    if (req.get_param_value_count("key") != 1 || !SameSecret(req.get_param_value("key"), secret)) {
      return refuse(401, msg::kApiFeedNeedsKey);
    }
    return false;
  }
  EnsureApiToken(*registry_, &secret, &error);
  if (!SameSecret(BearerToken(req), secret)) {
    res.set_header("WWW-Authenticate", "Bearer");
    return refuse(401, msg::kApiNeedsToken);
  }
  // A Content-Length that is not a number parses as 0 and passes; a request without the header is
  // not checked here.
  if (req.has_header("Content-Length") &&
      std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > kMaxApiBody) {
    // The limit is cast to int for the message's number placeholder.
    return refuse(413, msg::kApiTooLarge,
                  FormatMessage(msg::kApiTooLarge, static_cast<int>(kMaxApiBody)));
  }
  return false;
}

}  // namespace vlm
