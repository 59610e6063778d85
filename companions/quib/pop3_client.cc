/*
 * Implements MailDrop on libcurl's POP3 support. Pop3Drop creates one easy handle on first use and
 * reuses it for every later call. Each call goes through Perform, which sets the URL, the command
 * and the write target, runs the transfer, and turns a failure into a MailError. Bodies arrive
 * through OnBody into a Transfer, which can stop at a byte limit. ParseUidList turns a UIDL
 * listing into numbered MailItems.
 */
#include "companions/quib/pop3_client.h"

#include <curl/curl.h>

#include <limits>
#include <new>

#include "platform/curl_handles.h"
#include "platform/text.h"

namespace vlm::quib {
namespace {

bool GlobalInit() {
  // The function-local static runs curl_global_init once, on the first call. Later calls return
  // that saved result.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc == CURLE_OK;
}

struct Transfer {
  std::string* body = nullptr;
  size_t limit = std::numeric_limits<size_t>::max();
  bool cut = false;  // stopped at the limit on purpose
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // room is what the limit still allows. The default limit is the largest size_t, so the cap only
  // has an effect when Fetch passes one.
  const size_t room = transfer->limit - transfer->body->size();
  try {
    transfer->body->append(data, bytes < room ? bytes : room);
  } catch (const std::bad_alloc&) {
    // On allocation failure the transfer is stopped the same way, but cut stays false, so Fetch
    // reports the failure as an error.
    return 0;
  }
  // For example, with limit 100, 80 bytes held and a 50-byte chunk, 20 bytes are kept, cut is set
  // and the transfer stops.
  if (bytes > room) {
    transfer->cut = true;
    return 0;  // anything but `bytes` stops the transfer
  }
  return bytes;
}

MailFailure Classify(CURLcode code) {
  switch (code) {
    // Login refusal and reachability or TLS problems are kept apart from everything else, which
    // counts as a server fault.
    case CURLE_LOGIN_DENIED: return MailFailure::kLogin;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_UNSUPPORTED_PROTOCOL: return MailFailure::kConnect;
    default: return MailFailure::kServer;
  }
}

class Pop3Drop : public MailDrop {
 public:
  explicit Pop3Drop(const Pop3Options& options) : options_(options) {}

  bool Check(MailError* error) override {
    // NOOP has a one-line answer: no body to wait for.
    std::string ignored;
    Transfer transfer{&ignored};
    return Perform("/", "NOOP", true, &transfer, error);
  }

  bool List(std::vector<MailItem>* items, MailError* error) override {
    std::string listing;
    Transfer transfer{&listing};
    // UIDL on "/" lists the messages. Its lines are parsed only after the whole answer has
    // arrived.
    if (!Perform("/", "UIDL", false, &transfer, error)) return false;
    if (!ParseUidList(listing, items)) {
      *error = {MailFailure::kServer, "malformed UIDL answer"};
      return false;
    }
    return true;
  }

  bool Fetch(int number, size_t limit, std::string* raw, bool* cut, MailError* error) override {
    raw->clear();
    Transfer transfer{raw, limit};
    // A path of "/N" with no custom command makes libcurl retrieve message N.
    const bool ok = Perform(StrPrintf("/%d", number), nullptr, false, &transfer, error);
    *cut = transfer.cut;
    // Stopping at the limit breaks the transfer; what arrived is kept.
    if (!ok && transfer.cut) {
      *error = {};
      return true;
    }
    return ok;
  }

 private:
  bool Setup(MailError* error) {
    // The handle outlives each call. The options below are set once, and only the URL, command,
    // NOBODY and WRITEDATA change per transfer.
    if (easy_) return true;
    if (!GlobalInit()) {
      *error = {MailFailure::kConnect, "libcurl could not start"};
      return false;
    }
    easy_.reset(curl_easy_init());
    if (!easy_) {
      *error = {MailFailure::kConnect, "libcurl could not start"};
      return false;
    }
    CURL* curl = easy_.get();
    bool ok = true;
    // Any option libcurl refuses is recorded instead of stopping at the first, so a single check
    // after all of them covers every option.
    auto set = [&](CURLoption option, auto value) {
      if (curl_easy_setopt(curl, option, value) != CURLE_OK) ok = false;
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_text_);
#if LIBCURL_VERSION_NUM >= 0x075500
    set(CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
#else
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_POP3 | CURLPROTO_POP3S));
#endif
    set(CURLOPT_USERNAME, options_.user.c_str());
    set(CURLOPT_PASSWORD, options_.password.c_str());
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
    // Certificates are always verified; a private authority can be named.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) set(CURLOPT_CAINFO, options_.ca_file.c_str());
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    if (!ok) {
      // A refused option discards the handle, so the next call runs Setup again from the start.
      easy_.reset();
      *error = {MailFailure::kConnect, "libcurl refused an option"};
    }
    return ok;
  }

  bool Perform(const std::string& path, const char* command, bool no_body, Transfer* transfer,
               MailError* error) {
    if (!Setup(error)) return false;
    CURL* curl = easy_.get();
    const std::string url = options_.server.Url() + path;
    // Cleared before each transfer so an old message is never reported. If libcurl writes nothing,
    // the generic text for the code is used.
    error_text_[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A null command restores the default request for the URL. Fetch relies on this after Check
    // and List have set one.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(curl, CURLOPT_NOBODY, no_body ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) return true;
    error->kind = Classify(code);
    error->detail = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code);
    return false;
  }

  Pop3Options options_;
  CurlEasyPtr easy_;
  // libcurl writes its error text here during each transfer, so the buffer must live as long as
  // easy_.
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<MailDrop> OpenPop3(const Pop3Options& options) {
  return std::make_unique<Pop3Drop>(options);
}

bool ParseUidList(std::string_view listing, std::vector<MailItem>* items) {
  items->clear();
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    // Each line needs a number, a blank and an id. A leading blank or a missing blank makes the
    // whole answer malformed.
    if (blank == std::string_view::npos || blank == 0) return false;
    MailItem item;
    for (const char c : line.substr(0, blank)) {
      // Numbers above 10,000,000 are refused before another digit is added, so item.number stays
      // below 100,000,010 and cannot overflow an int. For example, "1 abc" gives number 1 and uid
      // "abc".
      if (c < '0' || c > '9' || item.number > 10'000'000) return false;
      item.number = item.number * 10 + (c - '0');
    }
    std::string_view uid = line.substr(blank + 1);
    while (!uid.empty() && uid.front() == ' ') uid.remove_prefix(1);
    // A unique id is 1 to 70 printable characters; anything else would
    // break the seen-list file, one id per line.
    if (item.number == 0 || uid.empty() || uid.size() > 70) return false;
    for (const char c : uid) {
      if (c < 0x21 || c > 0x7e) return false;
    }
    item.uid = std::string(uid);
    items->push_back(std::move(item));
  }
  return true;
}

}  // namespace vlm::quib
