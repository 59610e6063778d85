/*
 * Parses and checks quib's command line into a QuibArgs. ParseArgs takes the four fixed arguments
 * in order: the server through ParseServer, the user and password through DecodeCredential, then
 * the output path, and after them the options. Any failure leaves the caller's QuibArgs untouched
 * and puts a formatted message in error. Host names are limited to a small byte set, and
 * credentials to text without line ends or zero bytes. Keyword options are strict Base64 of a
 * comma-separated list, which SplitKeywords trims and lower-cases.
 */
#include "companions/quib/quib_args.h"

#include "companions/quib/mime_decode.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm::quib {
namespace {

// The longest DNS name in text form.
constexpr size_t kMaxHostLength = 253;

bool HostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  // Inside the brackets only hex digits, ":" and "." are accepted. "[]" fails the length check.
  if (host.front() == '[') {
    // An IPv6 literal.
    if (host.size() < 3 || host.back() != ']') return false;
    for (const char c : host.substr(1, host.size() - 2)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (const char c : host) {
    if (!HostByte(c)) return false;
  }
  return true;
}

// Returns a view into text, which is empty when text holds only blanks.
std::string_view TrimBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool DecodeKeywords(std::string_view option, std::vector<std::string>* keywords,
                    std::string* error) {
  std::string text;
  // substr(3) skips "/k:" or "/f:". The error names the option by those three characters as typed.
  if (!DecodeBase64Strict(option.substr(3), &text)) {
    *error = FormatMessage(msg::kQuibBadKeywords, std::string(option.substr(0, 3)).c_str());
    return false;
  }
  *keywords = SplitKeywords(text);
  return true;
}

}  // namespace

std::string ServerAddress::Url() const {
  return StrPrintf("%s://%s:%d", secure ? "pop3s" : "pop3", host.c_str(), port);
}

bool ParseServer(std::string_view text, ServerAddress* server, std::string* error) {
  const std::string original(text);
  *error = FormatMessage(msg::kQuibBadServer, original.c_str());
  text = TrimBlanks(text);
  ServerAddress parsed;
  bool scheme_given = false;
  const std::string lower = LowerAscii(text.substr(0, 8));
  if (lower.rfind("pop3s://", 0) == 0) {
    parsed.secure = true;
    parsed.port = 995;
    text.remove_prefix(8);
    scheme_given = true;
  } else if (lower.rfind("pop3://", 0) == 0) {
    text.remove_prefix(7);
    scheme_given = true;
  }
  if (scheme_given && !text.empty() && text.back() == '/') text.remove_suffix(1);
  std::string_view host = text;
  std::string_view port;
  // A bracketed host contains ":" itself, so the port is looked for only after "]". For example,
  // "[::1]:1110" gives host "[::1]" and port "1110".
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // Otherwise the first ":" splits host from port. For example, "host:995" gives port 995 and,
    // with no scheme, TLS.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (!ValidHost(host)) return false;
  if (!port.empty()) {
    if (!ParsePort(port, &parsed.port)) return false;
    // The usual POP3S port means TLS unless a scheme said otherwise.
    if (!scheme_given && parsed.port == 995) parsed.secure = true;
  }
  parsed.host = std::string(host);
  *server = parsed;
  error->clear();
  return true;
}

bool DecodeCredential(std::string_view encoded, std::string* text) {
  std::string bytes;
  // The first decoded byte is the random prefix, so zero bytes are refused. A single byte leaves
  // empty text, which ParseArgs rejects for the user but accepts for the password.
  if (!DecodeBase64Strict(encoded, &bytes) || bytes.empty()) return false;
  // Line ends or a zero byte would end the protocol command early.
  if (bytes.find_first_of(std::string_view("\r\n\0", 3), 1) != std::string::npos) return false;
  *text = bytes.substr(1);
  return true;
}

std::vector<std::string> SplitKeywords(std::string_view text) {
  std::vector<std::string> keywords;
  size_t start = 0;
  // The test start <= size keeps the piece after a trailing comma. For example, " A, ,b," gives
  // "a" and "b", and the blank and empty pieces are dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = TrimBlanks(text.substr(start, comma - start));
    if (!piece.empty()) keywords.push_back(LowerAscii(piece));
    start = comma + 1;
  }
  return keywords;
}

bool ParseArgs(const std::vector<std::string>& args, QuibArgs* parsed, std::string* error) {
  QuibArgs out;
  // args[3] is the output path and must not be empty.
  if (args.size() < 4 || args[3].empty()) {
    *error = Message(msg::kQuibUsage);
    return false;
  }
  if (!ParseServer(args[0], &out.server, error)) return false;
  if (!DecodeCredential(args[1], &out.user) || out.user.empty()) {
    *error = Message(msg::kQuibBadUser);
    return false;
  }
  if (!DecodeCredential(args[2], &out.password)) {
    *error = Message(msg::kQuibBadPassword);
    return false;
  }
  out.output = args[3];
  // An option may repeat. A later "/k:" or "/f:" replaces the list an earlier one gave.
  for (size_t i = 4; i < args.size(); ++i) {
    const std::string& option = args[i];
    const std::string lower = LowerAscii(option);
    if (lower == "/t") {
      out.test = true;
    } else if (lower == "/u") {
      out.unseen_only = true;
    } else if (lower.rfind("/k:", 0) == 0) {
      if (!DecodeKeywords(option, &out.keywords, error)) return false;
    } else if (lower.rfind("/f:", 0) == 0) {
      if (!DecodeKeywords(option, &out.from_keywords, error)) return false;
    } else {
      *error = FormatMessage(msg::kQuibBadOption, option.c_str());
      return false;
    }
  }
  *parsed = std::move(out);
  error->clear();
  return true;
}

}  // namespace vlm::quib
