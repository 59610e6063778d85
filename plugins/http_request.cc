#include "plugins/http_request.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <atomic>
#include <memory>
#include <new>

#include "platform/curl_handles.h"
#include "platform/text.h"
#include "plugins/url.h"

namespace vlm {
namespace {

bool UnsafeByte(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

// %-escapes unsafe bytes; with `stop_at_query` everything from the first "#"
// or "?" on is copied unchanged.
std::string PercentEscape(std::string_view text, bool stop_at_query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (stop_at_query && (c == '#' || c == '?')) {
      out.append(text.substr(i));
      break;
    }
    if (UnsafeByte(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool GlobalInit() {
  // Once per process, and thread-safe through the static's initialisation.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc == CURLE_OK;
}

// The handle of the calling thread. Its live connections and name look-ups
// serve the thread's next requests; options never carry over (see Request).
CURL* ThreadHandle() {
  thread_local CurlEasyPtr handle;
  if (!handle) handle.reset(curl_easy_init());
  return handle.get();
}

// Connections now outlive their request: a program started meanwhile must
// not inherit them.
int OnSocket(void*, curl_socket_t socket, curlsocktype) {
  ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// Clears every option when the request is over, so that nothing of it (the
// credentials, the form, pointers to its buffers) reaches the next one.
struct ResetOnExit {
  CURL* curl;
  ~ResetOnExit() { curl_easy_reset(curl); }
};

bool Append(CurlListPtr* list, const std::string& header) {
  curl_slist* grown = curl_slist_append(list->get(), header.c_str());
  if (grown == nullptr) return false;
  list->release();
  list->reset(grown);
  return true;
}

// What the callbacks learn during one exchange.
struct Transfer {
  std::string body;
  bool capped = false;         // reading stopped at the threshold on purpose
  bool out_of_memory = false;  // the body could not grow; what we have is kept
  // The headers of a response that is not being followed are complete: from
  // here on a failure only cuts the body short.
  bool final_headers = false;
  int status = 0;
  bool location = false;
  std::string retry_after;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  try {
    transfer->body.append(data, bytes);
  } catch (const std::bad_alloc&) {
    transfer->out_of_memory = true;
    return 0;
  }
  if (transfer->body.size() >= kBodyThreshold) {
    transfer->capped = true;
    return 0;  // anything but `bytes` stops the transfer (bytes > 0 here)
  }
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.substr(0, 5) == "HTTP/") {
    transfer->final_headers = false;
    transfer->location = false;
    transfer->status = 0;
    transfer->retry_after.clear();
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) transfer->status = ReadInt(line.substr(blank + 1));
  } else if (line == "\r\n" || line == "\n") {
    const int code = transfer->status;
    const bool followed = code >= 300 && code < 400 && code != 304 && transfer->location;
    transfer->final_headers = code >= 200 && !followed;
  } else if (LowerAscii(line.substr(0, 9)) == "location:") {
    transfer->location = true;
  } else if (LowerAscii(line.substr(0, 12)) == "retry-after:") {
    std::string_view value = line.substr(12);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
      value.remove_suffix(1);
    transfer->retry_after = std::string(value.substr(0, 64));
  }
  return bytes;
}

}  // namespace

std::string CanonicalizeFormData(std::string_view data) { return PercentEscape(data, true); }

namespace {
std::atomic<HttpTransport> g_transport{&CurlExchange};
}  // namespace

HttpResult PerformHttp(const HttpCall& call, const HttpOptions& options) {
  return g_transport.load()(call, options);
}

HttpTransport SetHttpTransport(HttpTransport transport) {
  return g_transport.exchange(transport ? transport : &CurlExchange);
}

HttpResult CurlExchange(const HttpCall& call, const HttpOptions& options) {
  HttpResult out;
  if (!GlobalInit()) {
    out.result = kHttpNoSession;
    return out;
  }
  // An exchange that skips the certificate checks has a handle of its own,
  // so that no connection or TLS session it made can serve a checked one.
  CurlEasyPtr own;
  if (options.insecure) own.reset(curl_easy_init());
  CURL* curl = options.insecure ? own.get() : ThreadHandle();
  if (curl == nullptr) {
    out.result = kHttpNoSession;
    return out;
  }
  const ResetOnExit reset{curl};

  UrlParts parts;
  if (!SplitUrl(call.url, kRequestHostLimit, &parts) &&
      !SplitUrl(StrPrintf("http://%s", call.url.c_str()), kRequestHostLimit, &parts)) {
    out.result = kHttpInvalidUrl;
    return out;
  }
  // The request line may not carry blanks or control bytes; escape what a
  // browser would escape, anywhere in the path and query.
  parts.userinfo = PercentEscape(parts.userinfo, false);
  parts.path = PercentEscape(parts.path, false);
  const std::string url = JoinUrl(parts);

  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  CurlListPtr headers;
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
  if (!ok) {
    out.result = kHttpInvalidUrl;
    return out;
  }
  if (call.user) ok = curl_easy_setopt(curl, CURLOPT_USERNAME, call.user->c_str()) == CURLE_OK;
  if (ok && call.password) {
    ok = curl_easy_setopt(curl, CURLOPT_PASSWORD, call.password->c_str()) == CURLE_OK;
  }
  if (ok && (call.user || call.password)) {
    ok = curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST) == CURLE_OK;
  }
  if (!ok) {
    out.result = kHttpNoConnection;
    return out;
  }

  auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) ok = false;
  };
  set(CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for name look-ups
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_USERAGENT, "Velmorant");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Nothing but web addresses, also where a redirect points.
#if LIBCURL_VERSION_NUM >= 0x075500
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  set(CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  if (options.insecure) {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // A proxy's CONNECT answer must not count as the server's headers.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_SOCKOPTFUNCTION, &OnSocket);
  // The proxy comes from the usual environment variables: CURLOPT_PROXY is
  // deliberately left unset.

  // HTTP/1.0 closes the connection after each answer unless asked to keep it.
  ok = ok && Append(&headers, "Cache-Control: no-cache") && Append(&headers, "Pragma: no-cache") &&
       Append(&headers, "Connection: Keep-Alive");
  for (const std::string& line : call.headers) {
    // A line break would smuggle in a header (or a request) of its own.
    if (line.find_first_of("\r\n") != std::string::npos) {
      out.result = kHttpCannotOpen;
      return out;
    }
    ok = ok && Append(&headers, line);
  }
  std::string form;
  if (!call.content_type.empty()) {
    // A body of its own type (JSON and the like) is sent byte for byte.
    ok = ok && Append(&headers, "Content-Type: " + call.content_type);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.post_data.size()));
    set(CURLOPT_POSTFIELDS, call.post_data.c_str());
    if (call.verb != "POST") set(CURLOPT_CUSTOMREQUEST, call.verb.c_str());
  } else if (!call.post_data.empty()) {
    form = CanonicalizeFormData(call.post_data);
    // libcurl writes "Content-Length: <size of form>" itself; a header of our
    // own would also go out with the GET that a 302 turns the POST into, and
    // the server would wait for a body that never comes.
    ok = ok && Append(&headers, "Host: " + parts.host) &&
         Append(&headers, "Content-Type: application/x-www-form-urlencoded");
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    set(CURLOPT_POSTFIELDS, form.c_str());
    if (call.verb != "POST") set(CURLOPT_CUSTOMREQUEST, call.verb.c_str());
  } else if (call.verb == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else if (call.verb == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (call.verb != "GET") {
    set(CURLOPT_CUSTOMREQUEST, call.verb.c_str());
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  if (!ok) {
    out.result = kHttpCannotOpen;
    return out;
  }

  const CURLcode rc = curl_easy_perform(curl);
  if (transfer.final_headers) {
    out.status = transfer.status;
    out.retry_after = std::move(transfer.retry_after);
  }
  if (rc != CURLE_OK && !transfer.capped && !transfer.out_of_memory && !transfer.final_headers) {
    out.result = rc == CURLE_URL_MALFORMAT ? kHttpInvalidUrl : kHttpSendFailed;
    out.detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return out;
  }
  // Past the headers a failure only ends the reading: what arrived is the body.
  if (rc != CURLE_OK && !transfer.capped) {
    out.detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
  }
  if (!transfer.body.empty()) {
    try {
      transfer.body.push_back('\0');
      out.body = std::move(transfer.body);
    } catch (const std::bad_alloc&) {
      out.body.clear();  // no room for the zero byte: no data rather than a bad size
    }
  }
  return out;
}

}  // namespace vlm
