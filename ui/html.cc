/*
 * Builds the HTML text that every page is made from: escaping of shown text, links for http and
 * https addresses found in plain text, percent-encoding of one path segment, file names for
 * downloads, small post forms that carry the token, and the page frame. LinkifyEscaped relies on
 * the two local helpers to find where each address starts and ends. PostButton embeds TokenField,
 * and RenderPage uses PostButton for the Exit command. RenderPage escapes the title and the notice
 * itself but inserts `body` exactly as given.
 */
#include "ui/html.h"

#include <algorithm>
#include <cctype>

namespace vlm {
namespace {

// Compares the lowercased bytes of `text` from `at` against `prefix`, so `prefix` must already be
// lowercase. `at` must not exceed `text.size()`, or the unsigned subtraction below wraps.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  // This length check keeps every `text[at + i]` read inside the text.
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// Where an address that starts at `at` ends: at a blank, a control byte, a
// quote or an angle bracket, with trailing punctuation left out of it.
size_t AddressEnd(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`') break;
    ++end;
  }
  while (end > at && std::string_view(".,;:!?)]}").find(text[end - 1]) != std::string_view::npos) {
    --end;
  }
  return end;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  // Reserves an eighth extra as a guess for the longer entities.
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // The three bytes are the UTF-8 form of the Unicode replacement character.
      case '\0': out += "\xEF\xBF\xBD"; break;  // a zero byte would end some readers' text
      default: out += c;
    }
  }
  return out;
}

// `plain` marks where the text not yet written begins. Each byte outside an address is escaped as
// part of a plain run, and each address is escaped before it goes into both the href and the link
// text.
std::string LinkifyEscaped(std::string_view text) {
  std::string out;
  size_t plain = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t scheme = 0;
    if (StartsWithNoCase(text, at, "https://"))
      scheme = 8;
    else if (StartsWithNoCase(text, at, "http://"))
      scheme = 7;
    const size_t end = scheme == 0 ? at : AddressEnd(text, at);
    if (scheme == 0 || end <= at + scheme) {
      ++at;
      continue;
    }
    // Writes the pending plain text before the link, so the output keeps the input's order.
    out += HtmlEscape(text.substr(plain, at - plain));
    const std::string address = HtmlEscape(text.substr(at, end - at));
    out += "<a href=\"" + address + "\" target=\"_blank\" rel=\"noopener noreferrer\">" + address +
           "</a>";
    // Resumes after the address; the trailing punctuation that was cut off becomes plain text
    // again.
    plain = at = end;
  }
  // Writes the remainder, which is the whole text when no address was found.
  out += HtmlEscape(text.substr(plain));
  return out;
}

// Keeps only letters, digits and "-_.~". Every other byte, including each byte of a multi-byte
// character, becomes %XX in uppercase hex. For example "a/b c" becomes "a%2Fb%20c", so a segment
// can never add path levels.
std::string UrlSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string DownloadName(std::string_view name, std::string_view extension) {
  std::string out;
  for (const char c : name) {
    // The limit counts bytes of the result, before the extension is added.
    if (out.size() >= 80) break;
    const unsigned char u = static_cast<unsigned char>(c);
    const bool kept = std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.';
    out += kept ? c : '_';
  }
  // Leading dots would hide the file; blanks at either end only confuse.
  const size_t first = out.find_first_not_of(". _");
  out = first == std::string::npos ? std::string() : out.substr(first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "notification";
  return out + std::string(extension);
}

std::string TokenField(std::string_view token) {
  // The token is escaped because it goes into a quoted attribute.
  return "<input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(token) + "\">";
}

std::string PostButton(std::string_view action, std::string_view label, std::string_view token,
                       std::string_view confirm, std::string_view css_class) {
  std::string out = "<form method=\"post\" class=\"inline\" action=\"" + HtmlEscape(action) + "\"";
  if (!confirm.empty()) out += " data-confirm=\"" + HtmlEscape(confirm) + "\"";
  out += ">" + TokenField(token) + "<button type=\"submit\"";
  if (!css_class.empty()) out += " class=\"" + HtmlEscape(css_class) + "\"";
  out += ">" + HtmlEscape(label) + "</button></form>";
  return out;
}

std::string RenderPage(std::string_view title, std::string_view body, std::string_view token,
                       const PageNotice& notice) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\">"
      "<title>" +
      HtmlEscape(title) +
      " - Velmorant</title>"
      "<link rel=\"stylesheet\" href=\"/look/style.css\">"
      "<script src=\"/look/app.js\" defer></script>"
      "<script src=\"/look/popup.js\" defer></script></head><body>"
      "<header class=\"bar\"><span class=\"brand\">Velmorant</span><nav>"
      "<a href=\"/\" accesskey=\"n\">Notifications</a>"
      "<a href=\"/create\" accesskey=\"c\">Create</a>"
      "<a href=\"/import\" accesskey=\"i\">Import</a>"
      "<a href=\"/templates\" accesskey=\"m\">Create from template</a>"
      "<a href=\"/activity\" accesskey=\"a\">Activity</a>"
      "<a href=\"/delivery\">Delivery</a>"
      "<a href=\"/settings\" accesskey=\"s\">Settings</a></nav>";
  // The Exit button posts with the token, so it is left out on pages rendered without one.
  if (!token.empty()) {
    out += PostButton("/exit", "Exit", token,
                      "Exit Velmorant? Notifications stop until it is started again.", "quiet");
  }
  out += "</header><main><h1>" + HtmlEscape(title) + "</h1>";
  if (!notice.text.empty()) {
    out += std::string("<p class=\"notice") + (notice.error ? " error" : "") +
           "\" role=\"alert\">" + HtmlEscape(notice.text) + "</p>";
  }
  out += body;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace vlm
