#include "content/extraction.h"

#include <algorithm>
#include <cstring>

#include "content/regex.h"
#include "content/xslt.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr int kMsgItemFailed = 682;        // "Formatting error occured ... data: %s\n"
constexpr int kMsgNoItems = 683;           // "Unable to form the formatting list.\n"
constexpr int kMsgNothingFormatted = 684;  // "Unable to format the input data.\n"
constexpr int kMsgBadGroup = 686;          // "Problems in the formatting group:\n%s."
constexpr int kMsgNoGroup = 687;           // "No formatting group could be found."

// Plain searches without case work on lower-cased copies; positions are the
// same in both, so what is cut out keeps the letter case of the source.
struct Haystack {
  Haystack(const std::string& text, bool case_sensitive) {
    if (case_sensitive) {
      view = text;
    } else {
      lowered = LowerAscii(text);
      view = lowered;
    }
  }
  std::string lowered;
  std::string_view view;
};

std::string Folded(std::string_view s, bool case_sensitive) {
  return case_sensitive ? std::string(s) : LowerAscii(s);
}

bool StringRule(std::string* w, const FormatItem& item, bool cs, std::string* output) {
  std::string start, end;
  SplitPair(item.info, item.delim, &start, &end);
  start = Folded(start, cs);
  end = Folded(end, cs);
  const Haystack hay(*w, cs);
  const size_t s = hay.view.find(start);
  if (s == std::string_view::npos) return false;
  const size_t content = s + start.size();
  const size_t e = hay.view.find(end, content);
  if (e == std::string_view::npos) return false;
  *output = w->substr(content, e - content);
  w->erase(s, e + end.size() - s);
  return true;
}

bool TagRule(std::string* w, std::string_view tag, bool cs, std::string* output) {
  const std::string name = Folded(tag, cs);
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  const Haystack hay(*w, cs);
  size_t s = hay.view.find(open);
  size_t content = s + open.size();
  if (s == std::string_view::npos) {  // the opening tag may carry attributes
    s = hay.view.find(std::string_view(open).substr(0, open.size() - 1));
    if (s == std::string_view::npos) return false;
    const size_t gt = hay.view.find('>', s);
    if (gt == std::string_view::npos) return false;
    content = gt + 1;
  }
  const size_t c = hay.view.find(close, content);
  if (c == std::string_view::npos) return false;
  *output = w->substr(content, c - content);
  w->erase(s, c + close.size() - s);
  return true;
}

bool Compile(const std::string& pattern, bool cs, Regex* re) {
  return CompileRegex(pattern, cs, re) == RegexError::kNone;
}

// Searches from `from` on, which is the beginning of input for the pattern.
// Positions in `m` are made absolute.
RegexResult SearchFrom(const Regex& re, std::string_view w, size_t from, RegexMatch* m,
                       RegexBudget* budget) {
  const RegexResult r = SearchRegex(re, w.substr(from), m, budget);
  m->begin += from;
  m->end += from;
  return r;
}

bool RegexpRule(std::string* w, const FormatItem& item, bool cs, std::string* output) {
  std::string start, end;
  SplitPair(item.info, item.delim, &start, &end);
  Regex start_re, end_re;
  if (!Compile(start, cs, &start_re) || !Compile(end, cs, &end_re)) return false;
  RegexBudget budget = RegexBudgetFor(w->size());
  RegexMatch s, e;
  if (SearchFrom(start_re, *w, 0, &s, &budget) != RegexResult::kMatch) return false;
  if (SearchFrom(end_re, *w, s.end, &e, &budget) != RegexResult::kMatch) return false;
  *output = w->substr(s.end, e.begin - s.end);
  w->erase(s.begin, e.end - s.begin);
  return true;
}

bool RegMatchRule(std::string* w, const FormatItem& item, bool cs, std::string* output) {
  Regex re;
  RegexMatch m;
  if (!Compile(item.info, cs, &re) || !FindRegex(re, *w, &m)) return false;
  *output = w->substr(m.begin, m.end - m.begin);
  w->erase(m.begin, m.end - m.begin);
  return true;
}

// The last match as searching again from one byte after the beginning of
// each match finds it. One budget for the step: running out of it fails the
// step rather than passing off an earlier match as the last one.
bool RevRegMatchRule(std::string* w, const FormatItem& item, bool cs, std::string* output) {
  Regex re;
  RegexMatch last;
  if (!Compile(item.info, cs, &re) || SearchLastRegex(re, *w, &last) != RegexResult::kMatch)
    return false;
  *output = w->substr(last.begin, last.end - last.begin);
  w->erase(last.begin, last.end - last.begin);
  return true;
}

// The start match closest before the first end match, as the same repeated
// searches would reach it.
bool RevRegexpRule(std::string* w, const FormatItem& item, bool cs, std::string* output) {
  std::string start, end;
  SplitPair(item.info, item.delim, &start, &end);
  Regex start_re, end_re;
  if (!Compile(start, cs, &start_re) || !Compile(end, cs, &end_re)) return false;
  RegexBudget budget = RegexBudgetFor(w->size());
  RegexMatch e, s;
  if (SearchFrom(end_re, *w, 0, &e, &budget) != RegexResult::kMatch) return false;
  if (SearchLastRegex(start_re, *w, &s, &budget, e.begin) != RegexResult::kMatch) return false;
  *output = w->substr(s.begin, e.end - s.begin);
  w->erase(s.begin, e.end - s.begin);
  return true;
}

bool RunRule(std::string* w, const FormatItem& item, std::string* output) {
  const bool cs = (item.flag & kCaseSensitive) != 0;
  switch (item.type) {
    case kExtractRaw: *output = item.info; return true;
    case kExtractString: return StringRule(w, item, cs, output);
    case kExtractTag: return TagRule(w, item.info, cs, output);
    case kExtractRegexp: return RegexpRule(w, item, cs, output);
    case kExtractRegMatch: return RegMatchRule(w, item, cs, output);
    case kExtractRevRegMatch: return RevRegMatchRule(w, item, cs, output);
    case kExtractRevRegexp: return RevRegexpRule(w, item, cs, output);
    case kExtractXslt: {
      std::string result, error;  // the reason is not reported by extraction
      if (!TransformXml(*w, item.info, &result, &error)) return false;
      *output = std::move(result);
      return true;
    }
    default: return false;
  }
}

// Deletes every span from `open` through the first `close` at or after it,
// always taking the first `open` of the text as it is after the previous
// deletion, and stops at the first `open` without a `close`. Done in one
// pass: the kept text can hold no `open`, except one that the deletion
// completes from its last bytes, which are therefore read again.
void RemoveSpans(std::string* text, std::string_view open, std::string_view close) {
  std::string& t = *text;
  const size_t reread = open.size() - 1;
  size_t kept = 0, read = 0;  // t[0, kept) is kept; t[read, size) is still to do
  for (;;) {
    const size_t s = t.find(open, read);
    if (s == std::string::npos) break;
    const size_t e = t.find(close, s);
    if (e == std::string::npos) break;
    std::memmove(t.data() + kept, t.data() + read, s - read);
    kept += s - read;
    read = e + close.size();
    // The deleted span is longer than `reread`, so the two ranges are apart.
    const size_t back = std::min(reread, kept);
    std::memmove(t.data() + read - back, t.data() + kept - back, back);
    kept -= back;
    read -= back;
  }
  std::memmove(t.data() + kept, t.data() + read, t.size() - read);
  t.resize(kept + t.size() - read);
}

}  // namespace

void SplitPair(std::string_view info, std::string_view delim, std::string* start,
               std::string* end) {
  const size_t first = delim.empty() ? std::string_view::npos : info.find(delim);
  if (first == std::string_view::npos) {
    start->assign(info);
    end->assign(info);
    return;
  }
  start->assign(info.substr(0, first));
  const size_t rest = first + delim.size();
  const size_t second = info.find(delim, rest);
  end->assign(
      info.substr(rest, second == std::string_view::npos ? std::string_view::npos : second - rest));
}

void StripMarkup(std::string* text) {
  RemoveSpans(text, "<!--", "-->");
  RemoveSpans(text, "<", ">");
}

void DecodeEntities(std::string* text) {
  static constexpr std::string_view kReplacements[][2] = {
      {"&gt;", ">"},   {"&lt;", "<"}, {"&quot;", "\""},     {"&amp;", "&"},
      {"&nbsp;", " "}, {"  ", " "},   {"\r\n\r\n", "\r\n"}, {"\n\n", "\n"},
  };
  for (const auto& r : kReplacements) ReplaceAll(text, r[0], r[1]);
}

bool ExtractItem(std::string* source, const FormatItem& item, std::string* output) {
  // Without KeepSource the source becomes the working copy anyway, so the
  // rule can work on it directly.
  std::string copy;
  std::string* w = source;
  if (item.flag & kKeepSource) {
    copy = *source;
    w = &copy;
  }
  if (item.flag & kStripInput) StripMarkup(w);
  const bool found = RunRule(w, item, output);
  if (item.flag & kStripOutput) StripMarkup(output);
  if (!(item.flag & kKeepEntities)) DecodeEntities(output);
  return found;
}

bool ApplyGroup(std::string* text, const FormatGroup& group, std::string* output,
                std::string* error) {
  std::string w = *text;
  bool result = true;
  std::string out;
  for (size_t i = 0; i < group.size(); ++i) {
    const FormatItem& item = group[i];
    std::string item_output;
    if (ExtractItem(&w, item, &item_output)) {
      if (i == 0) *text = w;
      w = item_output;
    } else {
      result = false;
      item_output = FormatMessage(kMsgItemFailed, item.info.c_str());
      *error += item_output;
    }
    out = std::move(item_output);
  }
  *output = std::move(out);
  return result;
}

FormatGroup ParseFormatGroup(std::string_view group_text) {
  FormatGroup group;
  std::string rest(group_text), item_text;
  while (TagRule(&rest, "format_item", true, &item_text)) {
    FormatItem item;
    std::string value;
    // Fields are read with exact, case-sensitive tags; no info, no item.
    if (!ReadElement(item_text, "info", &value)) continue;
    item.info = Unescape(value);
    if (ReadElement(item_text, "type", &value)) item.type = ReadInt(value);
    if (ReadElement(item_text, "flag", &value)) item.flag = ReadInt(value);
    if (ReadElement(item_text, "delim", &value)) item.delim = value;
    group.push_back(std::move(item));
  }
  return group;
}

bool ApplyFormatting(std::string* input, std::string_view config, std::string* output,
                     std::string* error) {
  output->clear();
  error->clear();
  std::string rest(config), group_text;
  while (TagRule(&rest, "format_group", true, &group_text)) {
    const FormatGroup group = ParseFormatGroup(group_text);
    if (group.empty()) {
      *error += Message(kMsgNoItems);
      continue;
    }
    std::string group_output, group_error;
    if (ApplyGroup(input, group, &group_output, &group_error)) {
      *output += group_output;
    } else {
      *error += group_error;
    }
  }
  if (!output->empty()) return true;
  if (error->empty()) *error = Message(kMsgNothingFormatted);
  return false;
}

bool ValidateFormatting(std::string_view config, std::string* error) {
  std::string rest(config), group_text;
  bool any = false;
  while (TagRule(&rest, "format_group", true, &group_text)) {
    any = true;
    if (ParseFormatGroup(group_text).empty()) {
      *error = FormatMessage(kMsgBadGroup, group_text.c_str());
      return false;
    }
  }
  if (!any) {
    *error = Message(kMsgNoGroup);
    return false;
  }
  error->clear();
  return true;
}

}  // namespace vlm
