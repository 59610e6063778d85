/*
 * Reduces a raw mail message to its decoded headers and readable body text. SplitEntity parses a
 * message or a body part into lower-cased headers and a body, keeping both as views into the
 * caller's raw buffer. CollectTextParts walks multipart bodies recursively through SplitMultipart,
 * skips attachments, and keeps the first text/plain and the first text/html part. SummarizeMessage
 * decodes the chosen part with DecodeBody, then normalizes it or converts it with HtmlToText, and
 * finally cuts it to the byte limit. Every Entity, Header value and part view points into raw, so
 * none of them may outlive it.
 */
#include "companions/quib/mail_message.h"

#include <vector>

#include "companions/quib/mime_decode.h"
#include "platform/text.h"

namespace vlm::quib {
namespace {

// Nested multiparts deeper than this are not searched: real mail nests a
// few levels, a crafted one could nest thousands.
constexpr int kMaxDepth = 16;

struct Header {
  std::string name;  // lower case
  // The value starts right after the colon, with leading blanks and any folded line breaks kept;
  // readers trim it themselves.
  std::string_view value;
};

// A message or one body part: its headers and the body after the blank line.
struct Entity {
  // Headers are kept in order of appearance and duplicates are kept too; HeaderValue returns the
  // first match.
  std::vector<Header> headers;
  std::string_view body;
};

// A text made only of blanks gives an empty view; for example, " a b\r\n" gives "a b".
std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The line at `at` without its line end; `next` is where the following
// line starts.
std::string_view LineAt(std::string_view text, size_t at, size_t* next) {
  // A last line without a newline ends at the text's end and sets next to the size, which ends
  // every caller's loop.
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) {
    *next = text.size();
    end = text.size();
  } else {
    *next = end + 1;
  }
  std::string_view line = text.substr(at, end - at);
  // Exactly one trailing CR is removed, so CR LF and bare LF endings both give the bare line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Lines up to the first empty line are headers, and the body starts after that line. Without an
// empty line the whole input counts as headers and the body stays empty.
Entity SplitEntity(std::string_view raw) {
  Entity entity;
  size_t at = 0;
  size_t value_begin = 0;  // where the value of the header being read starts
  bool in_header = false;
  while (at < raw.size()) {
    size_t next = 0;
    const std::string_view line = LineAt(raw, at, &next);
    if (line.empty()) {
      entity.body = raw.substr(next);
      return entity;
    }
    // A continuation line extends a header only when the previous line opened one. For example,
    // "Subject: a\r\n b" gives the value " a\r\n b", which spans the inner line break.
    if ((line[0] == ' ' || line[0] == '\t') && in_header) {
      // A folded line: the value grows to the end of this line.
      entity.headers.back().value = raw.substr(value_begin, at + line.size() - value_begin);
    } else {
      const size_t colon = line.find(':');
      // A line with no colon, or one that starts with a colon, is not a header; it is dropped, and
      // any indented lines after it are dropped too.
      in_header = colon != std::string_view::npos && colon > 0;
      if (in_header) {
        value_begin = at + colon + 1;
        entity.headers.push_back({LowerAscii(Trim(line.substr(0, colon))), line.substr(colon + 1)});
      }
    }
    at = next;
  }
  return entity;  // headers only
}

// The name must already be lower case. An absent header gives an empty view.
std::string_view HeaderValue(const Entity& entity, std::string_view name) {
  for (const Header& header : entity.headers) {
    if (header.name == name) return header.value;
  }
  return {};
}

// A parameter of a structured header ("charset", "boundary"), quotes removed.
std::string Parameter(std::string_view value, std::string_view name) {
  // The search starts after the first semicolon, so the media type before it is never taken for a
  // parameter.
  size_t at = value.find(';');
  while (at != std::string_view::npos) {
    ++at;
    const size_t equals = value.find('=', at);
    // Once no '=' is left, no later parameter can exist.
    if (equals == std::string_view::npos) return {};
    const size_t semicolon = value.find(';', at);
    // For example, in "; foo; charset=x" the piece " foo" ends before the '=', so the search
    // restarts at its semicolon.
    if (semicolon < equals) {  // a piece without "=": not a parameter
      at = semicolon;
      continue;
    }
    const std::string key = LowerAscii(Trim(value.substr(at, equals - at)));
    size_t pos = equals + 1;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::string found;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      while (pos < value.size() && value[pos] != '"') {
        // A backslash escapes the next character, so \" inside quotes yields a quote.
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        found += value[pos++];
      }
      // Any text after the closing quote, up to the next semicolon, is ignored.
      at = value.find(';', pos);
    } else {
      at = value.find(';', pos);
      found = std::string(
          Trim(value.substr(pos, at == std::string_view::npos ? value.npos : at - pos)));
    }
    // The first matching key wins, and name must be lower case to match.
    if (key == name) return found;
  }
  return {};
}

std::string MediaType(const Entity& entity) {
  const std::string_view value = HeaderValue(entity, "content-type");
  // Parameters and case are stripped, so "Text/HTML; charset=x" gives "text/html". A missing or
  // empty header defaults to text/plain.
  const std::string type = LowerAscii(Trim(value.substr(0, value.find(';'))));
  return type.empty() ? "text/plain" : type;
}

bool IsAttachment(const Entity& entity) {
  const std::string_view value = HeaderValue(entity, "content-disposition");
  // Only the "attachment" disposition counts; inline parts and parts with no disposition are
  // treated as body text.
  return LowerAscii(Trim(value.substr(0, value.find(';')))) == "attachment";
}

// The parts between the delimiter lines "--boundary"; the line end before a
// delimiter belongs to the delimiter. A missing closing delimiter ends the
// last part at the end of the body.
std::vector<std::string_view> SplitMultipart(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + boundary;
  // This stays npos until the first delimiter, so the text before it never becomes a part.
  size_t part_start = std::string_view::npos;
  size_t at = 0;
  while (at < body.size()) {
    size_t next = 0;
    const std::string_view line = LineAt(body, at, &next);
    // A line must start with the delimiter and be followed only by blanks or "--". A line such as
    // "--boundaryX" is therefore not a delimiter.
    if (line.substr(0, delimiter.size()) == delimiter) {
      const std::string_view rest = line.substr(delimiter.size());
      const bool closing = rest.substr(0, 2) == "--";
      if (closing || Trim(rest).empty()) {
        if (part_start != std::string_view::npos) {
          size_t end = at;
          // One LF and then one CR are stripped, so "a\r\n--b" yields the part "a".
          if (end > part_start && body[end - 1] == '\n') --end;
          if (end > part_start && body[end - 1] == '\r') --end;
          parts.push_back(body.substr(part_start, end - part_start));
        }
        // Anything after the closing delimiter is ignored.
        if (closing) return parts;
        part_start = next;
      }
    }
    at = next;
  }
  // An unclosed final part is kept, unless it would be empty.
  if (part_start != std::string_view::npos && part_start < body.size()) {
    parts.push_back(body.substr(part_start));
  }
  return parts;
}

// Each flag says whether the matching Entity has been filled.
struct TextParts {
  bool have_plain = false;
  bool have_html = false;
  Entity plain;
  Entity html;
};

void CollectTextParts(const Entity& entity, int depth, TextParts* found) {
  // The top-level message is never skipped as an attachment; only nested parts can be.
  if (depth > 0 && IsAttachment(entity)) return;
  const std::string type = MediaType(entity);
  if (type.rfind("multipart/", 0) == 0) {
    const std::string boundary = Parameter(HeaderValue(entity, "content-type"), "boundary");
    // A multipart with no boundary, or one nested kMaxDepth levels deep, contributes nothing.
    if (boundary.empty() || depth >= kMaxDepth) return;
    for (const std::string_view part : SplitMultipart(entity.body, boundary)) {
      CollectTextParts(SplitEntity(part), depth + 1, found);
      // The walk stops at the first plain part. An HTML part found earlier is kept but is then not
      // used.
      if (found->have_plain) return;
    }
  } else if (type == "text/plain" && !found->have_plain) {
    found->have_plain = true;
    found->plain = entity;
  } else if (type == "text/html" && !found->have_html) {
    found->have_html = true;
    found->html = entity;
  }
}

std::string DecodeBody(const Entity& entity) {
  // Unknown encodings pass the body through unchanged. The charset comes from the same part's
  // Content-Type, and an absent charset parameter is passed to ToUtf8 as empty.
  const std::string encoding = LowerAscii(Trim(HeaderValue(entity, "content-transfer-encoding")));
  std::string bytes;
  if (encoding == "base64") {
    bytes = DecodeBase64Lenient(entity.body);
  } else if (encoding == "quoted-printable") {
    bytes = DecodeQuotedPrintable(entity.body);
  } else {
    bytes = std::string(entity.body);  // 7bit, 8bit, binary, unknown
  }
  return ToUtf8(bytes, Parameter(HeaderValue(entity, "content-type"), "charset"));
}

// CR LF line ends, no blanks at line ends, no blank lines at either end.
std::string NormalizeLines(std::string_view text) {
  // For example, "\n a \r\n\nb\t\n\n" becomes " a\r\n\r\nb": trailing blanks and outer empty lines
  // go, and indentation stays.
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = 0;
    std::string_view line = LineAt(text, at, &next);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    at = next;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += "\r\n";
    out.append(lines[i]);
  }
  return out;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void CutUtf8(std::string* text, size_t limit) {
  // A text at or under the limit is left unchanged.
  if (text->size() <= limit) return;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  text->resize(end);
}

void AppendCodePoint(unsigned long cp, std::string* out) {
  // Zero, surrogates and values past 0x10FFFF become U+FFFD, so the output stays valid UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  // The encoding takes one to four bytes; for example, 0xE9 gives C3 A9.
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An entity at html[at] ("&amp;", "&#233;", "&#xE9;"); its length, or 0
// when it is not one we know (the "&" then stays as it is).
size_t DecodeEntity(std::string_view html, size_t at, std::string* out) {
  const size_t semicolon = html.find(';', at);
  // The semicolon must lie within 10 characters of the '&', so a name of more than 9 characters is
  // never decoded.
  if (semicolon == std::string_view::npos || semicolon - at > 10) return 0;
  const std::string_view name = html.substr(at + 1, semicolon - at - 1);
  if (!name.empty() && name[0] == '#') {
    // For example, "&#xE9;" is read as hex with digits "E9", gives code point 233, and returns 6,
    // the length of the whole entity.
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    unsigned long cp = 0;
    for (const char c : digits) {
      int value = -1;
      if (c >= '0' && c <= '9')
        value = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
      // A single invalid digit leaves the whole entity as literal text.
      if (value < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(value);
      // Clamping keeps cp from wrapping on long digit runs; AppendCodePoint then turns it into
      // U+FFFD.
      if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range, no overflow
    }
    AppendCodePoint(cp, out);
    return semicolon - at + 1;
  }
  // Named entities are matched case-sensitively against this short list; any other name keeps the
  // '&' literal.
  static constexpr struct {
    std::string_view name;
    unsigned long cp;
  } kNamed[] = {{"amp", '&'},     {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
                {"apos", '\''},   {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
                {"euro", 0x20AC}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}};
  for (const auto& named : kNamed) {
    if (name == named.name) {
      AppendCodePoint(named.cp, out);
      return semicolon - at + 1;
    }
  }
  return 0;
}

bool EndsBlock(std::string_view name) {
  // The name has already been lower-cased by the caller.
  static constexpr std::string_view kBlocks[] = {
      "br", "p",     "div", "tr", "li",         "h1",  "h2", "h3", "h4", "h5",
      "h6", "table", "ul",  "ol", "blockquote", "pre", "hr", "dt", "dd"};
  for (const std::string_view block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  // The lower-case copy is read at the same positions as html to match comment markers and tag
  // names.
  const std::string lower = LowerAscii(html);
  std::string out;
  bool blank = false;  // a run of white space waits to become one blank
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      // An unterminated comment hides the rest of the document.
      if (lower.compare(i, 4, "<!--") == 0) {
        const size_t end = lower.find("-->", i + 4);
        i = end == std::string::npos ? html.size() : end + 3;
        continue;
      }
      const size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;  // a cut-off tag shows nothing
      size_t name_at = i + 1;
      // Closing tags are recognized only to read their name, so "</p>" breaks a line just as "<p>"
      // does.
      const bool closing = name_at < close && html[name_at] == '/';
      if (closing) ++name_at;
      size_t name_end = name_at;
      while (name_end < close && ((lower[name_end] >= 'a' && lower[name_end] <= 'z') ||
                                  (lower[name_end] >= '0' && lower[name_end] <= '9'))) {
        ++name_end;
      }
      const std::string name = lower.substr(name_at, name_end - name_at);
      i = close + 1;
      // These elements are skipped up to their closing tag; with no closing tag the rest of the
      // document is dropped.
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        const size_t end = lower.find("</" + name, i);
        const size_t end_close = end == std::string::npos ? end : lower.find('>', end);
        i = end_close == std::string::npos ? html.size() : end_close + 1;
        continue;
      }
      // A block tag emits a newline and cancels any pending blank, so no space starts the next
      // line.
      if (EndsBlock(name)) {
        out += '\n';
        blank = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      ++i;
      continue;
    }
    // Pending white space becomes one space, and only between text on the same line.
    if (blank && !out.empty() && out.back() != '\n') out += ' ';
    blank = false;
    if (c == '&') {
      // Known entities are written straight into out; an unknown one falls through and the '&' is
      // copied.
      const size_t length = DecodeEntity(html, i, &out);
      if (length > 0) {
        i += length;
        continue;
      }
    }
    out += c;
    ++i;
  }
  // Lines trimmed; at most one empty line in a row.
  std::string text;
  size_t at = 0;
  int empty_run = 0;
  while (at < out.size()) {
    size_t next = 0;
    const std::string_view line = Trim(LineAt(out, at, &next));
    at = next;
    if (line.empty()) {
      // Empty lines before the first text line are dropped, and only the first empty line of a run
      // is kept. For example, "a<br><br><br>b" keeps one empty line between a and b.
      if (++empty_run > 1 || text.empty()) continue;
    } else {
      empty_run = 0;
    }
    text.append(line);
    text += "\r\n";
  }
  // NormalizeLines removes the trailing CR LF and any trailing empty line.
  return NormalizeLines(text);
}

MailSummary SummarizeMessage(std::string_view raw, size_t text_limit) {
  const Entity message = SplitEntity(raw);
  MailSummary summary;
  // Headers that are absent reach DecodeHeaderValue as empty views.
  summary.from = DecodeHeaderValue(HeaderValue(message, "from"));
  summary.to = DecodeHeaderValue(HeaderValue(message, "to"));
  summary.cc = DecodeHeaderValue(HeaderValue(message, "cc"));
  summary.date = DecodeHeaderValue(HeaderValue(message, "date"));
  summary.subject = DecodeHeaderValue(HeaderValue(message, "subject"));
  TextParts parts;
  CollectTextParts(message, 0, &parts);
  // Plain text wins over HTML even when the HTML part came first; with neither part, the text
  // stays empty.
  if (parts.have_plain) {
    summary.text = NormalizeLines(DecodeBody(parts.plain));
  } else if (parts.have_html) {
    summary.text = HtmlToText(DecodeBody(parts.html));
  }
  // The limit counts UTF-8 bytes after normalizing, so each CR LF pair counts as two bytes.
  CutUtf8(&summary.text, text_limit);
  return summary;
}

}  // namespace vlm::quib
