/*
 * Compares two texts line by line with dtl's shortest edit script. Each run of removed lines
 * followed by added lines is then treated as one change: its removed and added lines are paired in
 * order, and the tokens that differ within each pair are marked as byte ranges. Tokens are words
 * (letters, digits or any byte from 0x80 up), runs of spaces and tabs, or single other bytes.
 * StripMarkup works apart from the diff: it walks the HTML once, dropping tags, comments and
 * script or style contents, decoding a few entities and turning block tags into line breaks, then
 * collapses blanks and drops empty lines.
 */
#include "history/line_diff.h"

#include <cctype>
#include <cstdlib>
#include <dtl/dtl.hpp>

namespace vlm {
namespace {

// A final LF adds no empty last line: "a\nb\n" gives "a" and "b", "\n" gives one empty line, and
// empty text gives none.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every byte from 0x80 up counts as a word byte, so the bytes of a multi-byte UTF-8 character stay
// inside one word.
bool IsWordByte(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

// Words, runs of spaces, and every other byte alone.
struct Token {
  std::string_view text;
  size_t at = 0;
};
// Each token keeps its byte offset so that diff steps can be turned back into ranges of the line:
// "ab, c" gives "ab" at 0, "," at 2, " " at 3 and "c" at 4.
std::vector<Token> Tokens(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const unsigned char c = line[i];
    size_t j = i + 1;
    if (IsWordByte(c)) {
      while (j < line.size() && IsWordByte(line[j])) ++j;
    } else if (c == ' ' || c == '\t') {
      while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    }
    tokens.push_back({line.substr(i, j - i), i});
    i = j;
  }
  return tokens;
}

void AddMark(std::vector<std::pair<size_t, size_t>>* marks, size_t from, size_t to) {
  // A range that starts where the last one ended extends it, so neighbouring changed tokens make
  // one mark: [0,2) then [2,3) becomes [0,3).
  if (!marks->empty() && marks->back().second == from) {
    marks->back().second = to;
  } else {
    marks->emplace_back(from, to);
  }
}

// Lines longer than this in words are shown replaced whole: marking words
// costs the square of their number at worst.
constexpr size_t kMaxMarkedTokens = 4000;

void MarkWords(DiffLine* removed, DiffLine* added) {
  const std::vector<Token> a = Tokens(removed->text);
  const std::vector<Token> b = Tokens(added->text);
  if (a.size() > kMaxMarkedTokens || b.size() > kMaxMarkedTokens) {
    // Past the limit each non-empty line is marked whole; an empty line gets no mark.
    if (!removed->text.empty()) removed->marks.emplace_back(0, removed->text.size());
    if (!added->text.empty()) added->marks.emplace_back(0, added->text.size());
    return;
  }
  std::vector<std::string_view> wa, wb;
  for (const Token& t : a) wa.push_back(t.text);
  for (const Token& t : b) wb.push_back(t.text);
  dtl::Diff<std::string_view, std::vector<std::string_view>> diff(wa, wb, true);
  diff.compose();
  // ia and ib follow a and b in step with the edit script: a common token moves both, a delete
  // only ia, an add only ib, so each index names the token the current step refers to.
  size_t ia = 0, ib = 0;
  for (const auto& [token, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_COMMON) {
      ++ia;
      ++ib;
    } else if (info.type == dtl::SES_DELETE) {
      AddMark(&removed->marks, a[ia].at, a[ia].at + a[ia].text.size());
      ++ia;
    } else {
      AddMark(&added->marks, b[ib].at, b[ib].at + b[ib].text.size());
      ++ib;
    }
  }
}

// Pairs the i-th removed line with the i-th added one; the extra lines on the longer side stay
// unmarked. Removed lines are then emitted ahead of added ones, and both buffers are emptied for
// the next change.
void FlushChange(std::vector<DiffLine>* removed, std::vector<DiffLine>* added,
                 std::vector<DiffLine>* out) {
  for (size_t i = 0; i < removed->size() && i < added->size(); ++i) {
    MarkWords(&(*removed)[i], &(*added)[i]);
  }
  for (DiffLine& line : *removed) out->push_back(std::move(line));
  for (DiffLine& line : *added) out->push_back(std::move(line));
  removed->clear();
  added->clear();
}

}  // namespace

std::vector<DiffLine> DiffByLines(std::string_view before, std::string_view after) {
  const std::vector<std::string_view> a = SplitLines(before);
  const std::vector<std::string_view> b = SplitLines(after);
  dtl::Diff<std::string_view, std::vector<std::string_view>> diff(a, b, true);
  // Long inputs keep memory bounded at some cost in the shortest script.
  if (a.size() + b.size() > 20000) diff.enableHuge();
  diff.compose();
  // Removed and added lines wait in their buffers until a kept line, or a delete after adds,
  // closes the change; the flush after the loop emits a change that runs to the last line.
  std::vector<DiffLine> out, removed, added;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type == dtl::SES_COMMON) {
      FlushChange(&removed, &added, &out);
      out.push_back({DiffLine::Kind::kSame, std::string(line), {}});
    } else if (info.type == dtl::SES_DELETE) {
      // A delete after adds starts a new change.
      if (!added.empty()) FlushChange(&removed, &added, &out);
      removed.push_back({DiffLine::Kind::kRemoved, std::string(line), {}});
    } else {
      added.push_back({DiffLine::Kind::kAdded, std::string(line), {}});
    }
  }
  FlushChange(&removed, &added, &out);
  return out;
}

std::vector<DiffLine> ChangedLines(std::string_view before, std::string_view after) {
  std::vector<DiffLine> lines = DiffByLines(before, after);
  // Dropping the kept lines leaves the changes in the same order and with their marks.
  std::erase_if(lines, [](const DiffLine& line) { return line.kind == DiffLine::Kind::kSame; });
  return lines;
}

namespace {

// Only the text side is lower-cased, so prefix must already be lower case; callers pass an at no
// greater than text.size().
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// Returns npos when the needle is absent or longer than what remains after from.
size_t FindNoCase(std::string_view text, size_t from, std::string_view needle) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text, i, needle)) return i;
  }
  return std::string_view::npos;
}

bool EndsLine(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",      "div",    "br",         "li",  "tr",    "td",    "th",      "h1",
      "h2",     "h3",     "h4",         "h5",  "h6",    "table", "ul",      "ol",
      "pre",    "title",  "dd",         "dt",  "hr",    "dl",    "section", "article",
      "header", "footer", "blockquote", "nav", "aside", "main"};
  for (const std::string_view block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

// Moves *i past what it decoded: a named entity matched in any case, or a numeric one whose ';'
// lies at most eight bytes after the '&'. Anything else emits the '&' alone and moves one byte on,
// so the rest is read as plain text.
void DecodeEntity(std::string_view text, size_t* i, std::string* out) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
  for (const auto& [name, value] : kNamed) {
    if (StartsWithNoCase(text, *i, name)) {
      *out += value;
      *i += name.size();
      return;
    }
  }
  if (text.substr(*i).starts_with("&#")) {
    const size_t end = text.find(';', *i);
    if (end != std::string_view::npos && end - *i <= 8) {
      const std::string digits(text.substr(*i + 2, end - *i - 2));
      const bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
      char* stop = nullptr;
      const long code = std::strtol(digits.c_str() + (hex ? 1 : 0), &stop, hex ? 16 : 10);
      // strtol must use up every digit, and the code must lie from 1 to 0x10FFFF; empty digits,
      // stray characters or zero fall through to the literal '&'. For "&#233;" the code 233 is
      // below 0x800 and becomes the two bytes 0xC3 0xA9.
      if (stop != nullptr && *stop == '\0' && code > 0 && code < 0x110000) {
        // UTF-8, as the pages show text.
        if (code < 0x80) {
          *out += static_cast<char>(code);
        } else if (code < 0x800) {
          *out += static_cast<char>(0xC0 | (code >> 6));
          *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          *out += static_cast<char>(0xE0 | (code >> 12));
          *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          *out += static_cast<char>(0xF0 | (code >> 18));
          *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          *out += static_cast<char>(0x80 | (code & 0x3F));
        }
        *i = end + 1;
        return;
      }
    }
  }
  *out += '&';
  ++*i;
}

}  // namespace

// Entities are decoded as they are met; a '<' starts a tag only when letters or digits follow it,
// after an optional '/'.
std::string StripMarkup(std::string_view html) {
  std::string text;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      DecodeEntity(html, &i, &text);
      continue;
    }
    if (c != '<') {
      text += c;
      ++i;
      continue;
    }
    if (html.substr(i).starts_with("<!--")) {
      const size_t end = html.find("-->", i + 4);
      // An unclosed comment hides the rest of the input.
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // A tag: its name decides whether it ends a line or hides its contents.
    size_t j = i + 1;
    if (j < html.size() && html[j] == '/') ++j;
    const size_t name_start = j;
    while (j < html.size() && std::isalnum(static_cast<unsigned char>(html[j]))) ++j;
    if (j == name_start) {  // a lone '<' is text
      text += c;
      ++i;
      continue;
    }
    std::string name(html.substr(name_start, j - name_start));
    for (char& n : name) n = static_cast<char>(std::tolower(static_cast<unsigned char>(n)));
    const size_t close = html.find('>', j);
    // Attributes are skipped unread up to the next '>'; a tag with no '>' ends the input.
    i = close == std::string_view::npos ? html.size() : close + 1;
    // Only an opening script or style tag hides text: everything up to the closing tag, found in
    // any case, is dropped, and a missing closing tag drops the rest; a closing tag on its own is
    // an ordinary tag.
    if ((name == "script" || name == "style") && html[name_start - 1] != '/') {
      const size_t end = FindNoCase(html, i, "</" + name);
      const size_t end_close = end == std::string_view::npos ? end : html.find('>', end);
      i = end_close == std::string_view::npos ? html.size() : end_close + 1;
      continue;
    }
    // Opening and closing block tags both end a line: "<p>a</p>b" gives "\na\nb", which the pass
    // below turns into "a\nb\n".
    if (EndsLine(name)) text += '\n';
  }
  // Spaces collapsed inside lines, empty lines dropped.
  std::string out;
  for (const std::string_view line : SplitLines(text)) {
    std::string collapsed;
    bool space = false;
    for (const char ch : line) {
      if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v') {
        // Blanks only raise a flag, and only after visible text, so leading and trailing blanks
        // vanish and each inner run becomes one space; a CR counts as a blank here.
        space = !collapsed.empty();
      } else {
        if (space) collapsed += ' ';
        space = false;
        collapsed += ch;
      }
    }
    if (collapsed.empty()) continue;
    out += collapsed;
    out += '\n';
  }
  return out;
}

}  // namespace vlm
