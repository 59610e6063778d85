// The pieces every page is built from: escaping of each text shown, links
// that open only web addresses, the page frame, and names for downloads.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

// Escapes & < > " ' so that a text is shown as text in content and in
// quoted attribute values alike.
std::string HtmlEscape(std::string_view text);

// Escapes `text` and makes each http:// or https:// address in it a link
// that opens in a new tab without the page's address or a handle to it.
// No other scheme ever becomes a link.
std::string LinkifyEscaped(std::string_view text);

// Escapes one path segment of an address (an id, for example).
std::string UrlSegment(std::string_view text);

// A file name for a download: letters, digits, blank, '-', '_' and '.',
// other bytes replaced by '_', at most 80 characters, then `extension`;
// "notification" when nothing usable is left.
std::string DownloadName(std::string_view name, std::string_view extension);

// The hidden field that carries the token on every form that changes state.
std::string TokenField(std::string_view token);

// A button in its own small form that posts to `action`. `confirm`, when
// not empty, is the question the page's script asks first.
std::string PostButton(std::string_view action, std::string_view label, std::string_view token,
                       std::string_view confirm = {}, std::string_view css_class = {});

// The whole page: frame, menu (with the Exit command), the optional notice
// and `body`, which must already be escaped.
struct PageNotice {
  std::string text;  // plain text; empty: none
  bool error = false;
};
std::string RenderPage(std::string_view title, std::string_view body, std::string_view token,
                       const PageNotice& notice = {});

}  // namespace vlm
