// The one HTTP exchange of the system (on libcurl): one request, GET or POST
// with optional credentials and form data, the whole body back in memory, or
// the string-table id of the failure. Synchronous; safe on any number of
// threads. Each thread keeps its open connections for its next request (a
// page polled again, many pages of one site); no option, credential or
// cookie is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {

// Result ids (string-table numbers).
inline constexpr int kHttpNoSession = 178;     // "Unable to create an Internet session."
inline constexpr int kHttpInvalidUrl = 175;    // "Invalid URL was used."
inline constexpr int kHttpNoConnection = 176;  // "Unable to make Internet connection."
inline constexpr int kHttpCannotOpen = 177;    // "Unable to open the Internet site."
inline constexpr int kHttpSendFailed = 669;    // "Unable to send the http request."

// Host names longer than this are refused with kHttpInvalidUrl.
inline constexpr size_t kRequestHostLimit = 99;
// Reading stops once the body has reached this size; the chunk that crosses
// it is kept whole.
inline constexpr size_t kBodyThreshold = 1'000'000;

struct HttpCall {
  std::string url;  // "http://" is assumed when it has no scheme
  std::string verb = "GET";
  std::optional<std::string> user;  // credentials only when set
  std::optional<std::string> password;
  std::string post_data;  // empty: none
  // Set: post_data goes out as it is (no form escaping) under this type,
  // with any verb.
  std::string content_type;
  // Further header lines, "Name: value" each, without CR or LF.
  std::vector<std::string> headers;
};

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Aborts when no byte arrives for this long.
  std::chrono::seconds stall_timeout{30};
  // Cap for the whole exchange, redirects included.
  std::chrono::milliseconds total_timeout{120'000};
  // Accept any server certificate (registry value options\httpInsecure = 1).
  bool insecure = false;
};

struct HttpResult {
  int result = 0;  // 0 or one of the ids above
  // The body followed by one zero byte, so size() counts the zero; empty
  // when the body is empty or could not be read. The HTTP status is not
  // looked at: an error page is a body like any other.
  std::string body;
  std::string detail;       // libcurl's reason for a failure, for logs
  int status = 0;           // the final answer's HTTP status; 0 when none arrived
  std::string retry_after;  // the final answer's Retry-After value; empty: none
};

// Performs the exchange through the current transport (libcurl unless a
// test put another in place).
HttpResult PerformHttp(const HttpCall& call, const HttpOptions& options = {});

// The seam every sender, source and check that speaks HTTP goes through:
// tests answer exchanges themselves, without a server. Returns the transport
// it replaces; null puts libcurl back. Set it while no exchange is under way.
using HttpTransport = HttpResult (*)(const HttpCall& call, const HttpOptions& options);
HttpTransport SetHttpTransport(HttpTransport transport);
// The libcurl exchange itself.
HttpResult CurlExchange(const HttpCall& call, const HttpOptions& options);

// Form data as it is sent: bytes that are unsafe in a URL (controls, blank,
// bytes from 0x80, and " < > \ ^ ` { | }) become %XX; nothing after the first
// "#" or "?" changes.
std::string CanonicalizeFormData(std::string_view data);

}  // namespace vlm
