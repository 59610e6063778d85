/*
 * Reads and applies the two configuration wizards a notification text may carry. ReadWizardPages
 * reads the page wizard into WizardPage entries; once their answers are filled in,
 * ApplyWizardAnswers puts each page's WizardReplacement where its placeholder stood.
 * ReadHtmlWizard reads the HTML wizard; each form submission is folded into an answer table by
 * ApplyWizardSubmission through WizardFormField and WizardUrlDecode, ClassifyWizardNavigation
 * decides where a click leads, and ApplyHtmlAnswers puts the table into the text. Replacements go
 * through BoundedReplaceAll and the applied texts end in Cut, so they stay within kMaxFileText.
 */
#include "usecases/config_wizard.h"

#include "engine/alert_limits.h"
#include "platform/text.h"

namespace vlm {
namespace {

std::string Cut(std::string text) {
  if (text.size() > kMaxFileText) text.resize(kMaxFileText);
  return text;
}

// ReplaceAll that stops growing the text past the stored-file limit: a
// long answer for a placeholder that occurs thousands of times must not
// take the memory that the cut would throw away anyway.
void BoundedReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without moving on, so it is left alone.
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  // Copies the text between hits and the replacement for each; once out has passed kMaxFileText no
  // further hit is looked for, and the rest is appended as it is and trimmed by Cut.
  for (;;) {
    const size_t hit = text->find(from, pos);
    if (hit == std::string::npos || out.size() > kMaxFileText) break;
    out.append(*text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  // pos stays 0 only when nothing matched, since a hit moves it past a non-empty pattern; the text
  // then stays as it was, without a copy or a cut.
  if (pos == 0) return;
  out.append(*text, pos, std::string::npos);
  *text = Cut(std::move(out));
}

// The next element `name` at or after `from`: its opening tag may carry
// attributes ("<page id=1>"), but "<page_name>" is not a "<page" tag. Sets
// [value_begin, value_end) and the position after the closing tag.
bool NextElement(std::string_view text, std::string_view name, size_t from, size_t* value_begin,
                 size_t* value_end, size_t* after) {
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  // A hit on "<name" counts only when the next byte ends the tag name: for "page", "<page>" and
  // "<page id=1>" match, while "<page_name>" is passed by searching again from the next byte.
  size_t at = text.find(open, from);
  while (at != std::string_view::npos) {
    const size_t next = at + open.size();
    if (next < text.size() && (text[next] == '>' || text[next] == ' ' || text[next] == '\t' ||
                               text[next] == '\r' || text[next] == '\n')) {
      break;
    }
    at = text.find(open, at + 1);
  }
  if (at == std::string_view::npos) return false;
  // The value starts after the first '>' of the tag and ends at the first closing tag after it, so
  // "<page>x</page>" gives "x" and the caller resumes after "</page>".
  const size_t tag_end = text.find('>', at);
  if (tag_end == std::string_view::npos) return false;
  const size_t stop = text.find(close, tag_end + 1);
  if (stop == std::string_view::npos) return false;
  *value_begin = tag_end + 1;
  *value_end = stop;
  *after = stop + close.size();
  return true;
}

// wiz_flag ends at a second "<wiz_flag>", not at "</wiz_flag>": files in
// circulation were written that way, and a proper closing tag leaves the
// flag unset.
int ReadWizardFlag(std::string_view page) {
  constexpr std::string_view kMark = "<wiz_flag>";
  const size_t first = page.find(kMark);
  if (first == std::string_view::npos) return 0;
  const size_t begin = first + kMark.size();
  // Only the first two marks count: "<wiz_flag>1<wiz_flag>" reads as ReadInt("1"); without a
  // second mark the flag is 0.
  const size_t second = page.find(kMark, begin);
  if (second == std::string_view::npos) return 0;
  return ReadInt(page.substr(begin, second - begin));
}

}  // namespace

std::vector<WizardPage> ReadWizardPages(std::string_view text) {
  std::vector<WizardPage> pages;
  std::string_view wizard;
  if (!ReadElementView(text, "config_wizard", &wizard)) return pages;
  std::string_view count_text;
  // A missing count reads as 0 and gives no pages; a larger one is capped at kMaxWizardPages.
  int remaining = ReadElementView(wizard, "wiz_page_count", &count_text) ? ReadInt(count_text) : 0;
  if (remaining > kMaxWizardPages) remaining = kMaxWizardPages;
  size_t from = 0;
  // Only kept pages lower remaining, so a page lacking question or placeholder does not use up the
  // count; the loop also ends when no further config_wiz_page is found.
  while (remaining > 0) {
    std::string_view rest = wizard.substr(from);
    ElementSpan span;
    if (!FindElement(rest, "config_wiz_page", &span)) break;
    // span is relative to rest, so from adds span.end and the closing tag's length to move past
    // this page; the page view is capped at kMaxFileText bytes.
    const std::string_view page =
        rest.substr(span.begin, std::min(span.end - span.begin, kMaxFileText));
    from += span.end + std::string_view("</config_wiz_page>").size();
    WizardPage read;
    if (!ReadElement(page, "wiz_info", &read.question) || read.question.empty() ||
        !ReadElement(page, "wiz_replace", &read.placeholder) || read.placeholder.empty()) {
      continue;
    }
    // wiz_mid is optional; without it the answer itself replaces the placeholder.
    ReadElement(page, "wiz_mid", &read.mid);
    read.flags = ReadWizardFlag(page);
    pages.push_back(std::move(read));
    --remaining;
  }
  return pages;
}

bool WizardAnswerAccepted(const WizardPage& page, std::string_view answer) {
  return !answer.empty() || (page.flags & kWizardFlagMayBeEmpty) != 0;
}

std::string WizardReplacement(const WizardPage& page) {
  // An empty answer removes the placeholder even when a mid is set. Example: mid "lang=@mid@" with
  // answer "en" gives "lang=en"; a mid without "@mid@" is used as it stands.
  if (page.answer.empty()) return "";
  if (page.mid.empty()) return page.answer;
  std::string replacement = page.mid;
  BoundedReplaceAll(&replacement, "@mid@", page.answer);
  return replacement;
}

std::string ApplyWizardAnswers(std::string_view text, const std::vector<WizardPage>& pages) {
  std::string out(text);
  // Pages are applied in order over the text as changed so far, so a later placeholder is also
  // replaced inside text an earlier answer put in.
  for (const WizardPage& page : pages) {
    BoundedReplaceAll(&out, page.placeholder, WizardReplacement(page));
  }
  return Cut(std::move(out));
}

HtmlWizard ReadHtmlWizard(std::string_view text) {
  HtmlWizard wizard;
  std::string_view outer;
  std::string_view inner;
  // Both html_config_wizard and the html_wizard inside it must be present; otherwise there are no
  // pages and no pre-replacements.
  if (!ReadElementView(text, "html_config_wizard", &outer) ||
      !ReadElementView(outer, "html_wizard", &inner)) {
    return wizard;
  }
  size_t from = 0;
  size_t begin = 0, end = 0, after = 0;
  while (NextElement(inner, "page", from, &begin, &end, &after)) {
    const std::string_view page = inner.substr(begin, end - begin);
    from = after;
    HtmlWizardPage read;
    std::string_view content;
    // A page without page_name or content is skipped, and its prerep pair with it, as that pair is
    // read only for kept pages.
    if (!ReadElement(page, "page_name", &read.name) ||
        !ReadElementView(page, "content", &content)) {
      continue;
    }
    read.content = Unescape(content);
    std::string name;
    std::string_view pre;
    // A pre-replacement needs both its string and its name; a later page with the same prerep_name
    // overwrites the earlier string.
    if (ReadElementView(page, "prerep_string", &pre) && ReadElement(page, "prerep_name", &name)) {
      wizard.pre_replacements[name] = Unescape(pre);
    }
    wizard.pages.push_back(std::move(read));
  }
  return wizard;
}

bool IsUsablePageName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes below 0x20 and 0x7f are control bytes; both slash kinds are refused so the name has no
    // folder part.
    if (u < 0x20 || u == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string WizardUrlDecode(std::string_view value) {
  // Example: "+%20a%41b" loses its leading "+" and "%20", then gives "aAb". A "%2B" becomes '+'
  // and stays so, as decoded bytes are not looked at again; a '%' without two hex digits is kept
  // as it is.
  for (;;) {
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '+')) {
      value.remove_prefix(1);
    } else if (value.substr(0, 3) == "%20") {
      value.remove_prefix(3);
    } else {
      break;
    }
  }
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%' && i + 2 < value.size() && HexDigitValue(value[i + 1]) >= 0 &&
        HexDigitValue(value[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(value[i + 1]) * 16 + HexDigitValue(value[i + 2]));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool WizardFormField(std::string_view posted, std::string_view name, std::string* value) {
  const std::string wanted = std::string(name) + "=";
  size_t at = 0;
  // Only field starts are tested: position 0 and each byte after an '&'. The first matching field
  // wins, and "key=" with nothing after it still returns true with an empty value.
  while (at <= posted.size()) {
    if (posted.substr(at, wanted.size()) == wanted) {
      const size_t begin = at + wanted.size();
      size_t end = posted.find('&', begin);
      if (end == std::string_view::npos) end = posted.size();
      *value = WizardUrlDecode(posted.substr(begin, end - begin));
      return true;
    }
    const size_t amp = posted.find('&', at);
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return false;
}

void ApplyWizardSubmission(std::string_view posted, const WizardTable& pre_replacements,
                           WizardTable* answers) {
  std::string key;
  // Example: with pre-replacement "p" -> "lang=$(prerep_old)", posting "key=@L@&val=en&prekey=p"
  // sets answers["@L@"] to "lang=en"; an unknown prekey keeps "en", a missing val gives an empty
  // answer, and an empty or missing key leaves the table alone.
  if (WizardFormField(posted, "key", &key) && !key.empty()) {
    std::string text;
    WizardFormField(posted, "val", &text);
    std::string prekey;
    if (WizardFormField(posted, "prekey", &prekey)) {
      if (const auto it = pre_replacements.find(prekey); it != pre_replacements.end()) {
        std::string replaced = it->second;
        BoundedReplaceAll(&replaced, "$(prerep_old)", text);
        text = std::move(replaced);
      }
    }
    (*answers)[key] = std::move(text);
  }
  // key2 and key3 take no prekey and are applied after key, so a key name repeated among them ends
  // with the last one's value.
  for (const auto& [key_name, val_name] : {std::pair{"key2", "val2"}, std::pair{"key3", "val3"}}) {
    std::string extra_key;
    if (WizardFormField(posted, key_name, &extra_key) && !extra_key.empty()) {
      std::string text;
      WizardFormField(posted, val_name, &text);
      (*answers)[extra_key] = std::move(text);
    }
  }
}

WizardNavigation ClassifyWizardNavigation(std::string_view address, bool names_page_file) {
  // These are substring searches in this order, so an address holding both "cancel.htm" and
  // "finish.htm" asks to cancel; one naming no page file and holding no "history.back" ends the
  // wizard.
  if (address.find("cancel.htm") != std::string_view::npos) return WizardNavigation::kAskCancel;
  if (address.find("finish.htm") != std::string_view::npos) return WizardNavigation::kFinish;
  if (address.find("history.back") == std::string_view::npos && !names_page_file) {
    return WizardNavigation::kFinish;
  }
  return WizardNavigation::kGoAhead;
}

std::string ApplyHtmlAnswers(std::string_view text, const WizardTable& answers) {
  std::string out(text);
  // The map runs byte-wise by key, so when one key is the prefix of another, such as "@A" and
  // "@AB", the shorter is replaced first and also takes the start of each "@AB".
  for (const auto& [key, replacement] : answers) {
    BoundedReplaceAll(&out, key, replacement);
  }
  return Cut(std::move(out));
}

bool HasConfigWizard(std::string_view text) {
  // An HTML wizard counts only when one of its pages has a usable name; otherwise the page wizard
  // decides.
  for (const HtmlWizardPage& page : ReadHtmlWizard(text).pages) {
    if (IsUsablePageName(page.name)) return true;
  }
  return !ReadWizardPages(text).empty();
}

}  // namespace vlm
