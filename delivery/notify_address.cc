/*
 * Turns a blank-separated field of notification addresses into sender configurations and sends a
 * message to each. ParseNotifyAddresses cuts the field into words and hands each word to
 * ParseNotifyAddress. ParseNotifyAddress rewrites two awkward spellings, splits the text into
 * AddressParts with Split, and picks the service by scheme; most services then read their query
 * parameters through ApplyQuery. SendToAddresses reads the stored configuration, parses every
 * address, and sends to each in turn through SendPush or the supplied mail function, collecting
 * one summary line per entry. Labels built here leave tokens out.
 */
#include "delivery/notify_address.h"

#include <cctype>
#include <utility>

#include "delivery/mime.h"
#include "delivery/push_messages.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr char kJsonAddressBody[] =
    R"({"title": {{title}}, "message": {{message}}, "type": "info"})";

// Decodes only %XX escapes whose two hex digits are present; a '%' near the end or before a
// non-hex character is copied as is. For example "a%2Fb" gives "a/b", "100%" stays "100%", and '+'
// is never turned into a blank.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Escapes every byte except letters, digits and "-_.~" as %XX in upper-case hex, so "a b&c"
// becomes "a%20b%26c"; it rebuilds the query of a json address after Split decoded it.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// Cuts at '/' first and decodes afterwards, so an encoded "%2F" stays inside its segment; empty
// segments are dropped, so "/a//b/" gives {"a", "b"} and "" gives none.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segments;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) segments.push_back(PercentDecode(segment));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// The pieces of "scheme://[userinfo@]host[:port][/path][?query]".
struct AddressParts {
  std::string scheme;  // lower case
  std::string user;    // decoded; has_password tells "user:" from "user"
  std::string password;
  // True whenever the authority held an '@', even with an empty user part.
  bool has_userinfo = false;
  bool has_password = false;
  std::string host;  // as written (brackets of IPv6 kept)
  std::string port;  // digits, or empty
  // Everything from the first '/' after the authority up to the '?', still encoded; empty without
  // a path.
  std::string raw_path;
  std::vector<std::string> path;  // decoded segments
  // Decoded pairs in written order; a name without '=' gets an empty value, and empty pieces
  // between '&'s are skipped.
  std::vector<std::pair<std::string, std::string>> query;
};

bool Split(std::string_view text, AddressParts* parts, std::string* reason) {
  const size_t colon_slashes = text.find("://");
  if (colon_slashes == std::string_view::npos) {
    *reason = Message(msg::kAddressUnknownKind);
    return false;
  }
  parts->scheme = LowerAscii(text.substr(0, colon_slashes));
  std::string_view rest = text.substr(colon_slashes + 3);
  // The query is taken off first so that a '/', '@' or ':' inside it is never read as path,
  // userinfo or port.
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const size_t equals = pair.find('=');
      if (!pair.empty()) {
        parts->query.emplace_back(
            PercentDecode(pair.substr(0, equals)),
            equals == std::string_view::npos ? "" : PercentDecode(pair.substr(equals + 1)));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  parts->raw_path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  parts->path = SplitPath(parts->raw_path);
  // Taking the last '@' keeps an unencoded '@' inside the userinfo with the user part.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    parts->has_userinfo = true;
    const size_t colon = userinfo.find(':');
    parts->user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      parts->has_password = true;
      parts->password = PercentDecode(userinfo.substr(colon + 1));
    }
  }
  // A ']' after the last colon puts that colon inside a bracketed IPv6 literal: "[::1]" has no
  // port, while "[::1]:8080" has port "8080".
  size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) != std::string_view::npos) {
    port_colon = std::string_view::npos;  // inside an IPv6 literal
  }
  parts->host = std::string(authority.substr(0, port_colon));
  if (port_colon != std::string_view::npos) {
    parts->port = std::string(authority.substr(port_colon + 1));
    // The number is only checked; the port stays in its written digits.
    int port = 0;
    if (!ParsePort(parts->port, &port)) {
      *reason = Message(msg::kAddressPort);
      return false;
    }
  }
  if (parts->host.find_first_of(" \t\"<>\\^`{|}") != std::string::npos) {
    *reason = Message(msg::kAddressNoHost);
    return false;
  }
  return true;
}

std::string HostPort(const AddressParts& parts) {
  return parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
}

// Numbers count only when made of digits and '-' and within low..high. The names are tried only
// for the 0..5 range, where "max" and "urgent" both give 5. Example: "High" with 0..5 gives 4,
// while "-3" with -2..2 is refused.
bool ReadPriority(std::string_view text, int low, int high, int* priority) {
  // ntfy's names as well as numbers.
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"min", 1}, {"low", 2}, {"default", 3}, {"high", 4}, {"max", 5}, {"urgent", 5}};
  if (low == 0 && high == 5) {
    for (const auto& [name, value] : kNames) {
      if (LowerAscii(text) == name) {
        *priority = value;
        return true;
      }
    }
  }
  if (text.empty() || text.find_first_not_of("-0123456789") != std::string_view::npos) return false;
  const int value = ReadInt(text);
  if (value < low || value > high) return false;
  *priority = value;
  return true;
}

// Any other text, in any case, reads as false rather than as an error.
bool ReadYes(std::string_view text) {
  const std::string lower = LowerAscii(text);
  return lower == "yes" || lower == "1" || lower == "true" || lower == "on";
}

// Applies the query parameters an address of `service` may carry; false
// with the reason at the first one it does not know.
bool ApplyQuery(const AddressParts& parts, NotifyAddress* address, std::string* reason) {
  PushConfig& push = address->push;
  for (const auto& [name, value] : parts.query) {
    const std::string key = LowerAscii(name);
    // "title" is accepted for every service; each other key only for the service beside it, so
    // "tags" on a Gotify address is refused like an unknown key.
    bool good = true;
    if (key == "title") {
      address->title = value;
    } else if (key == "priority" && push.service == PushService::kNtfy) {
      good = ReadPriority(value, 0, 5, &push.priority);
    } else if (key == "priority" && push.service == PushService::kGotify) {
      good = ReadPriority(value, 0, 10, &push.priority);
    } else if (key == "priority" && push.service == PushService::kPushover) {
      good = ReadPriority(value, -2, 2, &push.priority);
    } else if (key == "tags" && push.service == PushService::kNtfy) {
      push.tags = value;
    } else if (key == "click" && push.service == PushService::kNtfy) {
      push.click = value;
    } else if (key == "markdown" && push.service == PushService::kNtfy) {
      push.markdown = ReadYes(value);
    } else if (key == "token" && push.service == PushService::kNtfy) {
      push.token = value;
    } else if (key == "format" && push.service == PushService::kTelegram) {
      const std::string format = LowerAscii(value);
      good = format == "html" || format == "text";
      push.html = format == "html";
    } else if (key == "sound" && push.service == PushService::kPushover) {
      push.sound = value;
    } else {
      good = false;
    }
    if (!good) {
      *reason = FormatMessage(msg::kAddressBadQuery, key.c_str());
      return false;
    }
  }
  return true;
}

bool ParseNtfy(const AddressParts& parts, bool secure, NotifyAddress* address,
               std::string* reason) {
  PushConfig& push = address->push;
  push.service = PushService::kNtfy;
  if (parts.path.empty()) {
    // ntfy://topic: the public server.
    if (parts.host.empty() || !parts.port.empty() || parts.has_userinfo) {
      *reason = Message(msg::kAddressNoTopic);
      return false;
    }
    push.topic = parts.host;
    address->label = "ntfy://" + push.topic;
  } else {
    if (parts.host.empty()) {
      *reason = Message(msg::kAddressNoHost);
      return false;
    }
    if (parts.path.size() != 1) {
      *reason = Message(msg::kAddressNoTopic);
      return false;
    }
    push.topic = parts.path[0];
    push.server = (secure ? "https://" : "http://") + HostPort(parts);
    address->label = parts.scheme + "://" + HostPort(parts) + "/" + push.topic;
  }
  // "user:password@" gives login credentials and a lone "user@" the access token. A token= query
  // parameter, read later by ApplyQuery, replaces that token.
  if (parts.has_password) {
    push.user = parts.user;
    push.password = parts.password;
  } else if (parts.has_userinfo) {
    push.token = parts.user;  // a lone "token@"
  }
  return true;
}

bool ParseGotify(const AddressParts& parts, bool secure, NotifyAddress* address,
                 std::string* reason) {
  PushConfig& push = address->push;
  push.service = PushService::kGotify;
  if (parts.host.empty()) {
    *reason = Message(msg::kAddressNoHost);
    return false;
  }
  if (parts.path.empty()) {
    *reason = Message(msg::kAddressGotify);
    return false;
  }
  push.token = parts.path.back();
  std::string prefix;
  for (size_t i = 0; i + 1 < parts.path.size(); ++i) prefix += "/" + parts.path[i];
  push.server = (secure ? "https://" : "http://") + HostPort(parts) + prefix;
  address->label = parts.scheme + "://" + HostPort(parts) + prefix + "/…";
  return true;
}

}  // namespace

// Most schemes fill `address` and fall through to ApplyQuery at the end. tgram, json/jsons and
// mailto push their entries and return early, because they read the query themselves or make
// several entries.
bool ParseNotifyAddress(std::string_view text, std::vector<NotifyAddress>* addresses,
                        std::string* reason) {
  // "mailto:name@example.com" is as common as the form with slashes.
  std::string spelled(text);
  if (LowerAscii(text.substr(0, 7)) == "mailto:" && text.substr(7, 2) != "//") {
    spelled.insert(7, "//");
  }
  // A bot token holds a colon ("123456:ABC") where a port would stand.
  if (LowerAscii(text.substr(0, 8)) == "tgram://") {
    const size_t colon = spelled.find(':', 8);
    if (colon != std::string::npos && colon < spelled.find_first_of("/?", 8)) {
      spelled.replace(colon, 1, "%3A");
    }
  }
  AddressParts parts;
  if (!Split(spelled, &parts, reason)) return false;
  NotifyAddress address;
  const std::string& scheme = parts.scheme;
  bool ok = true;
  if (scheme == "ntfy" || scheme == "ntfys") {
    ok = ParseNtfy(parts, scheme == "ntfys", &address, reason);
  } else if (scheme == "gotify" || scheme == "gotifys") {
    ok = ParseGotify(parts, scheme == "gotifys", &address, reason);
  } else if (scheme == "tgram") {
    address.push.service = PushService::kTelegram;
    // The bot token holds a colon ("123456:ABC"), so the host part is taken whole.
    const std::string token = PercentDecode(spelled.substr(8, spelled.find_first_of("/?", 8) - 8));
    if (token.empty() || parts.has_userinfo || parts.path.empty()) {
      *reason = Message(msg::kAddressTelegram);
      return false;
    }
    address.push.token = token;
    if (!ApplyQuery(parts, &address, reason)) return false;
    for (const std::string& chat : parts.path) {
      NotifyAddress one = address;
      one.push.chat_id = chat;
      one.label = "tgram://…/" + chat;
      addresses->push_back(std::move(one));
    }
    return true;
  } else if (scheme == "discord") {
    address.push.service = PushService::kDiscord;
    if (parts.host.empty() || parts.path.size() != 1 || parts.has_userinfo) {
      *reason = Message(msg::kAddressDiscord);
      return false;
    }
    // The host and the single path segment go into the fixed web hook address in that order; the
    // label hides the segment.
    address.push.url = "https://discord.com/api/webhooks/" + parts.host + "/" + parts.path[0];
    address.label = "discord://" + parts.host + "/…";
  } else if (scheme == "slack") {
    address.push.service = PushService::kSlack;
    if (parts.host.empty() || parts.path.size() != 2 || parts.has_userinfo) {
      *reason = Message(msg::kAddressSlack);
      return false;
    }
    address.push.url = "https://hooks.slack.com/services/" + parts.host + "/" + parts.path[0] +
                       "/" + parts.path[1];
    address.label = "slack://…";
  } else if (scheme == "matrix" || scheme == "matrixs") {
    address.push.service = PushService::kMatrix;
    // The room id's "!" and ":" are taken as written, "%21" and the like decoded.
    if (parts.host.empty() || !parts.has_userinfo || parts.path.size() != 1) {
      *reason = Message(msg::kAddressMatrix);
      return false;
    }
    // With "user:password@" the password is the token, otherwise the lone user part. The room must
    // start with '!'.
    address.push.token = parts.has_password ? parts.password : parts.user;
    address.push.room = parts.path[0];
    if (address.push.token.empty() || address.push.room.front() != '!') {
      *reason = Message(msg::kAddressMatrix);
      return false;
    }
    address.push.server = (scheme == "matrixs" ? "https://" : "http://") + HostPort(parts);
    address.label = scheme + "://" + HostPort(parts) + "/" + address.push.room;
  } else if (scheme == "pover") {
    address.push.service = PushService::kPushover;
    // The user part becomes push.user and the host becomes the token; a path is refused.
    if (!parts.has_userinfo || parts.user.empty() || parts.host.empty() || !parts.path.empty()) {
      *reason = Message(msg::kAddressPushover);
      return false;
    }
    address.push.user = parts.user;
    address.push.token = parts.host;
    address.label = "pover://…";
  } else if (scheme == "json" || scheme == "jsons") {
    address.push.service = PushService::kWebhook;
    if (parts.host.empty()) {
      *reason = Message(msg::kAddressNoHost);
      return false;
    }
    PushConfig& push = address.push;
    // raw_path stays encoded so the server gets the path as written; a missing path becomes "/".
    push.url = (scheme == "jsons" ? "https://" : "http://") + HostPort(parts) +
               (parts.raw_path.empty() ? "/" : parts.raw_path);
    push.body = kJsonAddressBody;
    // Any userinfo gives a Basic header of "user:password", with an empty password when none was
    // written.
    if (parts.has_userinfo) {
      push.headers = "Authorization: Basic " + Base64Encode(parts.user + ":" + parts.password);
    }
    // "+Name=value" parameters are header lines; others stay in the address.
    std::string query;
    // "?+X-Key=abc&page=2" adds the header line "X-Key: abc" and leaves "?page=2" on the URL.
    // "title" sets the address title. Other pairs are re-encoded because Split decoded them.
    for (const auto& [key, value] : parts.query) {
      if (!key.empty() && key.front() == '+') {
        push.headers += "\n" + key.substr(1) + ": " + value;
      } else if (LowerAscii(key) == "title") {
        address.title = value;
      } else {
        query += (query.empty() ? "?" : "&") + PercentEncode(key) + "=" + PercentEncode(value);
      }
    }
    push.url += query;
    address.label =
        scheme + "://" + HostPort(parts) + (parts.raw_path.empty() ? "/" : parts.raw_path);
    // Without a Basic header the first header line began with "\n"; that leading break is dropped
    // here.
    if (!push.headers.empty() && push.headers.front() == '\n') push.headers.erase(0, 1);
    addresses->push_back(std::move(address));
    return true;
  } else if (scheme == "mailto") {
    address.is_mail = true;
    // Needs a user, no password, a host holding a dot, and no port or path. "title" and "subject"
    // both set the title, and the last one wins.
    const std::string to = parts.user + "@" + parts.host;
    if (!parts.has_userinfo || parts.has_password || parts.user.empty() || parts.host.empty() ||
        !parts.port.empty() || !parts.path.empty() || parts.host.find('.') == std::string::npos) {
      *reason = Message(msg::kAddressMail);
      return false;
    }
    for (const auto& [name, value] : parts.query) {
      const std::string key = LowerAscii(name);
      if (key != "title" && key != "subject") {
        *reason = FormatMessage(msg::kAddressBadQuery, key.c_str());
        return false;
      }
      address.title = value;
    }
    address.mail_to = to;
    address.label = "mailto://" + to;
    addresses->push_back(std::move(address));
    return true;
  } else {
    *reason = Message(msg::kAddressUnknownKind);
    return false;
  }
  // Reached by ntfy, gotify, discord, slack, matrix and pover; a failed service parser returns
  // before any query parameter is read.
  if (!ok || !ApplyQuery(parts, &address, reason)) return false;
  addresses->push_back(std::move(address));
  return true;
}

// Words are separated by blanks, tabs and line breaks. `place` counts words from 1, so a Telegram
// word with several chats counts once. Entries parsed before a failing word stay in `addresses`.
bool ParseNotifyAddresses(std::string_view text, std::vector<NotifyAddress>* addresses,
                          std::string* message) {
  int place = 0;
  size_t i = 0;
  while (true) {
    i = text.find_first_not_of(" \t\r\n", i);
    if (i == std::string_view::npos) break;
    const size_t end = text.find_first_of(" \t\r\n", i);
    const std::string_view one = text.substr(i, end == std::string_view::npos ? end : end - i);
    ++place;
    std::string reason;
    if (!ParseNotifyAddress(one, addresses, &reason)) {
      // Named by place and kind only: the rest of it may be a token.
      const size_t colon = one.find(':');
      // Only the text before the first colon is echoed, such as "tgram:…", or just "…" when the
      // word has no colon.
      const std::string kind =
          colon == std::string_view::npos ? "…" : std::string(one.substr(0, colon)) + ":…";
      *message = FormatMessage(msg::kAddressRefused, place, kind.c_str(), reason.c_str());
      return false;
    }
    if (end == std::string_view::npos) break;
    i = end;
  }
  // A field of nothing but blanks reaches here with place 0.
  if (place == 0) {
    *message = Message(msg::kAddressNone);
    return false;
  }
  return true;
}

// Missing elements leave the fields empty. Values are unescaped here and escaped by
// WriteNotifyConfig.
NotifyConfig ReadNotifyConfig(std::string_view text) {
  NotifyConfig config;
  std::string_view raw;
  if (ReadElementView(text, "urls", &raw)) config.urls = Unescape(raw);
  if (ReadElementView(text, "title", &raw)) config.title = Unescape(raw);
  return config;
}

std::string WriteNotifyConfig(const NotifyConfig& config) {
  return "<urls>" + Escape(config.urls) + "</urls><title>" + Escape(config.title) + "</title>";
}

// Each address takes its own title, else the message's, else the configuration's. Every entry is
// tried even after failures. Summary lines are joined with CRLF, and `error` counts failures
// against all entries, such as 1 of 3.
bool SendToAddresses(std::string_view configuration, const PushMessage& message,
                     const HttpOptions& options, const NotifyMail& mail, std::string* summary,
                     std::string* error) {
  const NotifyConfig config = ReadNotifyConfig(configuration);
  std::vector<NotifyAddress> addresses;
  if (!ParseNotifyAddresses(config.urls, &addresses, error)) return false;
  int failed = 0;
  std::string lines;
  for (const NotifyAddress& address : addresses) {
    PushMessage one = message;
    if (!address.title.empty()) {
      one.title = address.title;
    } else if (one.title.empty()) {
      one.title = config.title;
    }
    std::string answer;
    std::string reason;
    bool sent = false;
    // Without a mail function the entry fails with a fixed reason. An empty title is replaced by a
    // fixed subject.
    if (address.is_mail) {
      sent = mail ? mail(address.mail_to, one.title.empty() ? "Velmorant" : one.title, one.text,
                         &reason)
                  : (reason = Message(msg::kAddressNoMail), false);
      answer = Message(msg::kAddressMailSent);
    } else {
      sent = SendPush(address.push, one, options, &answer, &reason);
    }
    if (!lines.empty()) lines += "\r\n";
    lines += sent ? FormatMessage(msg::kAddressSent, address.label.c_str(), answer.c_str())
                  : FormatMessage(msg::kAddressFailed, address.label.c_str(), reason.c_str());
    failed += sent ? 0 : 1;
  }
  *summary = lines;
  if (failed == 0) return true;
  *error = FormatMessage(msg::kAddressesFailed, failed, static_cast<int>(addresses.size()));
  return false;
}

std::string NotifyDescription() { return Message(msg::kDescribeNotifyAddresses); }

// Falls back to the general description when the field cannot be parsed; one entry is named by its
// label, several by their count.
std::string NotifySpecificDescription(std::string_view configuration) {
  std::vector<NotifyAddress> addresses;
  std::string ignored;
  if (!ParseNotifyAddresses(ReadNotifyConfig(configuration).urls, &addresses, &ignored)) {
    return NotifyDescription();
  }
  if (addresses.size() == 1) {
    return FormatMessage(msg::kSendsToAddress, addresses[0].label.c_str());
  }
  return FormatMessage(msg::kSendsToAddresses, static_cast<int>(addresses.size()));
}

}  // namespace vlm
