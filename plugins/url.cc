/*
 * Splits http and https addresses into parts, joins them back, and applies the URL dialogs'
 * normalisation and check. SplitUrl finds the scheme and cuts the authority at the first "/", "?"
 * or "#". It takes the userinfo up to the last "@" and separates the host from the port, minding
 * brackets. The rest, minus any fragment, becomes the path. CheckDialogUrl runs NormalizeUrl, then
 * SplitUrl with the dialog host limit.
 */
#include "plugins/url.h"

#include "platform/text.h"

namespace vlm {
namespace {

bool BadHostByte(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '\\' || c == '<' || c == '>' || c == '"' || c == '{' ||
         c == '}' || c == '|' || c == '^' || c == '`';
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

bool SplitUrl(std::string_view url, size_t max_host, UrlParts* parts) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  UrlParts out;
  out.scheme = LowerAscii(url.substr(0, separator));
  if (out.scheme != "http" && out.scheme != "https") return false;

  std::string_view rest = url.substr(separator + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" is used, so an "@" inside the password stays in userinfo: "a:b@c@host" gives
  // userinfo "a:b@c" and host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    out.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }

  // The port follows the last ":" after the host; an IPv6 literal hides its
  // own colons inside brackets.
  size_t host_end = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    const size_t bracket = authority.find(']');
    if (bracket == std::string_view::npos) return false;
    host_end = bracket + 1;
    // After "]" only a ":port" may follow, so "[::1]x" is refused.
    if (host_end < authority.size() && authority[host_end] != ':') return false;
  } else {
    // Without brackets the first ":" ends the host: "host:80" gives host "host" and port text
    // "80".
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) host_end = colon;
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host.empty() || host.size() > max_host) return false;
  for (const char c : host) {
    if (BadHostByte(static_cast<unsigned char>(c))) return false;
  }
  out.host = std::string(host);
  out.port = DefaultPort(out.scheme);
  // The text after ":" goes to ParsePort, and if ParsePort fails the whole address is refused.
  if (host_end < authority.size() && !ParsePort(authority.substr(host_end + 1), &out.port)) {
    return false;
  }

  const size_t fragment = tail.find('#');
  if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
  // A tail such as "?q=1" gets "/" in front, giving the path "/?q=1"; an empty tail gives "/".
  if (tail.empty() || tail.front() != '/') out.path = "/";
  out.path += tail;
  *parts = std::move(out);
  return true;
}

std::string JoinUrl(const UrlParts& parts) {
  std::string url = parts.scheme + "://";
  if (!parts.userinfo.empty()) url += parts.userinfo + "@";
  url += parts.host;
  if (parts.port != DefaultPort(parts.scheme)) url += ":" + std::to_string(parts.port);
  url += parts.path;
  return url;
}

std::string NormalizeUrl(std::string_view url) {
  std::string out(url);
  ReplaceAll(&out, "\\", "/");
  // Letter case aside: "HTTP://host" must not become "http://HTTP://host".
  const std::string lower = LowerAscii(out);
  if (lower.find("http:") == std::string::npos && lower.find("https:") == std::string::npos) {
    const size_t first = out.find_first_not_of('/');
    out = "http://" + (first == std::string::npos ? std::string() : out.substr(first));
  }
  return out;
}

int CheckDialogUrl(std::string_view url, std::string* normalized) {
  if (url.empty()) return 103;
  std::string address = NormalizeUrl(url);
  UrlParts parts;
  if (!SplitUrl(address, kDialogHostLimit, &parts)) return 175;
  *normalized = std::move(address);
  return 0;
}

}  // namespace vlm
