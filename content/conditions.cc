/*
 * Decides whether gathered data fits a notification's conditions. EvaluateAll and TestOr walk a
 * list, sending plug-in conditions to RunPluginCondition and built-in ones to EvaluateCondition.
 * EvaluateCondition first picks a value with Pick, then compares it according to the type. Change
 * and increase/decrease types keep their state as keyed entries in a caller-owned history string
 * through FindEntry and StoreEntry. The rest reads and writes the XML-like conditions block, the
 * OR test's configuration and history file, the regular-expression test, and the dialogs' checks
 * and summary rows.
 */
#include "content/conditions.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <new>

#include "content/condition_pick.h"
#include "content/extraction.h"
#include "platform/crc16.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

// Messages with numbers of their own.
constexpr int kValueMissing = 116;
constexpr int kTagMissing = 117;
constexpr int kRowKeyword = 118;
constexpr int kRowAnyKeyword = 119;
constexpr int kRowChanged = 120;
constexpr int kRowEnclosedBy = 127;
constexpr int kRowCompare = 128;
constexpr int kDuplicateCondition = 129;
constexpr int kNoDataBetween = 150;
constexpr int kKeywordFailed = 151;
constexpr int kAnyKeywordFailed = 152;
constexpr int kAnyKeywordFound = 153;
constexpr int kEqualFailed = 161;
constexpr int kNoTag = 162;
constexpr int kNotEqualFailed = 163;
constexpr int kGreaterFailed = 164;
constexpr int kLessFailed = 165;
constexpr int kNoChange = 166;
constexpr int kIncreaseFailed = 167;
constexpr int kDecreaseFailed = 169;
constexpr int kTestingStep = 591;
constexpr int kDataFits = 598;
constexpr int kOrNoData = 666;
constexpr int kOrPassed = 667;
constexpr int kRegExpMissing = 690;
constexpr int kRegExpFound = 691;
constexpr int kRegExpSpecific = 692;
constexpr int kRegExpEmpty = 693;
constexpr int kNothingExtracted = 696;
constexpr int kNotFailed = 705;
constexpr int kNotApplied = 706;
constexpr int kRowNegated = 707;

// Stored texts are read up to this many characters, as the alert file is:
// the OR test's history file, and each test element of a conditions block.
constexpr size_t kStoredTextLimit = 49'999;

// Data is text up to its first zero byte: sources count a trailing zero,
// and a test must not see it as part of the value.
std::string_view AsText(std::string_view data) {
  // For example, "12\0junk" yields "12", while data without a zero byte is returned whole.
  const size_t zero = data.find('\0');
  return zero == std::string_view::npos ? data : data.substr(0, zero);
}

// The leading-number rule: blanks, a sign, digits with an optional fraction
// and exponent. Anything else, or nothing, reads as 0; "inf", "nan" and hex
// are not numbers here.
double ReadNumber(std::string_view text) {
  // A worked trace: for "  -3.5e2x", the blanks are skipped, negative is set, "3.5" counts two
  // digits, and "e2" is taken. The scan stops at 'x', so strtod converts "3.5e2" to 350 and the
  // function returns -350. The sign is applied here rather than by strtod because begin points
  // past it.
  size_t i = 0;
  // Space plus the C control blanks from tab to carriage return.
  auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t begin = i;
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // A lone sign, a lone dot, or text starting with a letter ends here as 0.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // An exponent is consumed only when a digit follows, so "5e+" converts just "5".
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) ++j;
      i = j;
    }
  }
  // The scan above decided what is a number; strtod in the C locale only
  // converts it (rounding, overflow and underflow as usual).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string number(text.substr(begin, i - begin));
  const double value = c_locale != locale_t{} ? strtod_l(number.c_str(), nullptr, c_locale)
                                              : strtod(number.c_str(), nullptr);
  return negative ? -value : value;
}

bool IsCompareType(std::int32_t type) {
  return type == kConditionEqual || type == kConditionNotEqual || type == kConditionGreater ||
         type == kConditionLess || type == kConditionIncreased || type == kConditionDecreased;
}

// "a,b" gives the markers a and b (later commas belong to b); a tag without
// a comma, or with nothing after it, names an element.
void MarkersFromTag(std::string_view tag, std::string* start, std::string* end) {
  // "price" gives "<price>" and "</price>", and "a,b,c" gives "a" and "b,c". "a," has nothing
  // after the comma, so it becomes "<a,>" and "</a,>".
  const size_t comma = tag.find(',');
  if (comma != std::string_view::npos && comma + 1 < tag.size()) {
    start->assign(tag.substr(0, comma));
    end->assign(tag.substr(comma + 1));
    return;
  }
  *start = "<" + std::string(tag) + ">";
  *end = "</" + std::string(tag) + ">";
}

// Only whether ValidateFormatting accepts the tag matters; its error text is discarded.
bool IsFormattingTag(std::string_view tag) {
  std::string ignored;
  return ValidateFormatting(tag, &ignored);
}

void AddLine(std::string* messages, const std::string& text) { *messages += ConditionLine(text); }

// Where a history entry's value lies: between the first start key and the
// first end key after it.
bool FindEntry(const std::string& history, std::string_view start_key, std::string_view end_key,
               size_t* begin, size_t* end) {
  // The end key is searched only after the start key. For "<p_CHG>123</p_CHG>", begin and end
  // enclose "123".
  const size_t s = history.find(start_key);
  if (s == std::string::npos) return false;
  const size_t e = history.find(end_key, s + start_key.size());
  if (e == std::string::npos) return false;
  *begin = s + start_key.size();
  *end = e;
  return true;
}

// Replaces the first entry's value in place. When no complete entry exists, a new start-value-end
// triple is appended at the end.
void StoreEntry(std::string* history, std::string_view start_key, std::string_view end_key,
                std::string_view value) {
  size_t begin = 0, end = 0;
  if (FindEntry(*history, start_key, end_key, &begin, &end)) {
    history->replace(begin, end - begin, value);
    return;
  }
  *history += start_key;
  *history += value;
  *history += end_key;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Change detection keys its checksum by the markers with "_CHG" before
// their last character's place: <price> keeps its checksum in <price_CHG>.
void ChangeKeys(const std::string& start, const std::string& end, std::string* start_key,
                std::string* end_key) {
  // "<price>" and "</price>" become "<price_CHG>" and "</price_CHG>". Pick leaves start empty for
  // empty and formatting tags, so all such change conditions share one "<CHG>" entry in the same
  // history.
  if (start.empty()) {
    *start_key = "<CHG>";
    *end_key = "</CHG>";
    return;
  }
  *start_key = start.substr(0, start.size() - 1) + "_CHG>";
  *end_key = (end.empty() ? end : end.substr(0, end.size() - 1)) + "_CHG>";
}

// Increase and decrease: the number last accepted is kept between the
// markers; it moves only when the step is reached, so small steps add up.
// Picking the value a condition looks at: by its formatting configuration,
// between the markers its tag names, or (no tag, types up to 4) the whole
// text; an empty pick is the whole text too.
enum class Picked { kValue, kNoTag, kNothingExtracted, kNotBetween };
// Tagless types 1, 2 and 4 look at the whole text. A formatting tag runs ApplyFormatting on a
// copy, leaving text untouched. A marker pair takes the text between the first start marker and
// the first end marker after it.
Picked Pick(std::string_view text, const Condition& c, std::string* value, std::string* start,
            std::string* end) {
  if (c.tag.empty()) {
    // Types 8 to 256 have nothing to compare without a tag.
    if (c.type > kConditionChanged) return Picked::kNoTag;
  } else if (IsFormattingTag(c.tag)) {
    std::string copy(text), error;
    if (!ApplyFormatting(&copy, c.tag, value, &error)) return Picked::kNothingExtracted;
  } else {
    MarkersFromTag(c.tag, start, end);
    const size_t s = text.find(*start);
    // When the start marker is missing, e stays npos and the pick reports kNotBetween.
    const size_t e = s == std::string_view::npos ? s : text.find(*end, s + start->size());
    if (e == std::string_view::npos) return Picked::kNotBetween;
    value->assign(text.substr(s + start->size(), e - s - start->size()));
  }
  // For example, "<p></p>" picks an empty value, so the condition then looks at the whole text
  // instead.
  if (value->empty()) value->assign(text);
  return Picked::kValue;
}

// The first evaluation stores the number and fails with "none" as the previous value. For example,
// with 10 stored and a step of 5, a now of 13 moves 3 and fails while 10 stays stored. A later now
// of 16 moves 6, passes, and stores 16.
bool CompareWithPrevious(const Condition& c, std::string_view name, const std::string& value,
                         const std::string& start, const std::string& end, std::string* history,
                         std::string* messages) {
  const bool increase = c.type == kConditionIncreased;
  const int failed_id = increase ? kIncreaseFailed : kDecreaseFailed;
  const double now = ReadNumber(value);
  // "%f" writes six decimals, which ReadNumber reads back on the next run.
  const std::string now_text = StrPrintf("%f", now);
  size_t begin = 0, stop = 0;
  if (!FindEntry(*history, start, end, &begin, &stop)) {
    StoreEntry(history, start, end, now_text);
    AddLine(messages, FormatMessage(failed_id, std::string(name).c_str(), c.value.c_str(), "none",
                                    value.c_str()));
    return false;
  }
  const std::string previous = history->substr(begin, stop - begin);
  const double before = ReadNumber(previous);
  const double step = ReadNumber(c.value);
  const double moved = increase ? now - before : before - now;
  if (moved >= step) {
    StoreEntry(history, start, end, now_text);
    return true;
  }
  AddLine(messages, FormatMessage(failed_id, std::string(name).c_str(), c.value.c_str(),
                                  previous.c_str(), value.c_str()));
  return false;
}

// A plug-in condition of a list; its message joins the others.
bool RunPluginCondition(const Condition& c, std::string_view data, const PluginTester& plugins,
                        bool* found, std::string* messages) {
  PluginTestOutcome outcome;
  // Without a tester, the default outcome reports the plug-in as not found.
  if (plugins) outcome = plugins(c.tag, c.value, data);
  *found = outcome.found;
  // An absent plug-in returns before negation, so a negated condition still fails.
  if (!outcome.found) return false;
  *messages += outcome.message;
  // The plug-in's message is appended first, so ApplyNegation wraps it along with earlier lines.
  return c.negate ? ApplyNegation(outcome.passed, messages) : outcome.passed;
}

void AppendTestElement(std::string* out, const Condition& c) {
  // The tag is printed with %.*s because a string_view need not be zero-terminated.
  const auto line = [out](std::string_view tag, const std::string& value) {
    *out += StrPrintf("\t\t\t\t<%.*s>%s</%.*s>\r\n", static_cast<int>(tag.size()), tag.data(),
                      value.c_str(), static_cast<int>(tag.size()), tag.data());
  };
  *out += "\t\t\t<test>\r\n";
  line("test_type", std::to_string(c.type));
  // Escaped, although older writers left it raw: the reader unescapes it,
  // so a raw "<>" would not survive a round trip.
  if (c.type == kConditionPlugin) line("test_description", Escape(c.description));
  line("test_tag", Escape(c.tag));
  line("test_value", Escape(c.value));
  line("test_not", c.negate ? "1" : "0");
  *out += "\t\t\t</test>\r\n";
}

}  // namespace

bool IsKnownConditionType(std::int32_t type) {
  return type == kConditionKeyword || type == kConditionAnyKeyword || type == kConditionChanged ||
         IsCompareType(type) || type == kConditionPlugin;
}

std::string ConditionLine(std::string_view text) {
  std::string line = "[" + FormatTimeStamp(Now()) + "] ";
  line += text;
  line += "\r\n";
  return line;
}

bool ApplyNegation(bool passed, std::string* messages) {
  // The whole accumulated messages string is replaced, so lines from earlier conditions end up
  // inside the wrapped text.
  if (!messages->empty() || !passed) {
    *messages = FormatMessage(kNotApplied, messages->c_str());
  } else {
    *messages = Message(kNotFailed);
  }
  return !passed;
}

// A condition that cannot be evaluated (no value to pick, an unknown type,
// increase/decrease without a key) fails whether negated or not: negating
// it would send alerts on data that was never looked at.
bool EvaluateCondition(std::string_view data, const Condition& c, std::string_view name,
                       std::string* history, std::string* messages) {
  // The name is copied so that FormatMessage gets a zero-terminated string.
  const std::string name_text(name);
  const char* const who = name_text.c_str();
  const std::string_view text = AsText(data);
  // Plug-in conditions are run by callers through RunPluginCondition; here they and unknown types
  // fail without a line.
  if (!IsKnownConditionType(c.type) || c.type == kConditionPlugin) return false;

  std::string value, start, end;
  // Each case other than kValue adds one line and returns before negation is applied.
  switch (Pick(text, c, &value, &start, &end)) {
    case Picked::kValue: break;
    case Picked::kNoTag: AddLine(messages, FormatMessage(kNoTag, who, "")); return false;
    case Picked::kNothingExtracted: AddLine(messages, Message(kNothingExtracted)); return false;
    case Picked::kNotBetween:
      AddLine(messages, FormatMessage(kNoDataBetween, who, start.c_str(), end.c_str()));
      return false;
  }

  // Comparing.
  const char* const wanted = c.value.c_str();
  bool passed = false;
  switch (c.type) {
    case kConditionKeyword:
      // An exact match is tried first, then an ASCII case-insensitive one: "sale" is found in
      // "SALE now".
      passed = Contains(value, c.value) || Contains(LowerAscii(value), LowerAscii(c.value));
      if (!passed) AddLine(messages, FormatMessage(kKeywordFailed, who, wanted));
      break;
    case kConditionAnyKeyword: {
      const std::string lowered = LowerAscii(value);
      std::string_view rest = c.value;
      // Pieces are not trimmed, and empty ones are skipped. With "red,,blue" on "Blue sky", "red"
      // misses, the empty piece is passed over, and "blue" matches, ending the loop.
      while (!rest.empty() && !passed) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (piece.empty() || !Contains(lowered, LowerAscii(piece))) continue;
        passed = true;
        AddLine(messages, FormatMessage(kAnyKeywordFound, who, wanted, std::string(piece).c_str()));
      }
      if (!passed) AddLine(messages, FormatMessage(kAnyKeywordFailed, who, wanted));
      break;
    }
    case kConditionChanged: {
      std::string start_key, end_key;
      ChangeKeys(start, end, &start_key, &end_key);
      // The CRC-16/ARC of the picked value is compared with the integer stored under the change
      // keys; only a difference or a missing entry stores the new checksum.
      const int checksum = Crc16Arc(value);
      size_t begin = 0, stop = 0;
      if (FindEntry(*history, start_key, end_key, &begin, &stop) &&
          ReadInt(std::string_view(*history).substr(begin, stop - begin)) == checksum) {
        AddLine(messages, FormatMessage(kNoChange, who));
      } else {
        // A first evaluation counts as a change.
        StoreEntry(history, start_key, end_key, std::to_string(checksum));
        passed = true;
      }
      break;
    }
    case kConditionEqual:
      // An exact, case-sensitive comparison with no trimming.
      passed = value == c.value;
      if (!passed) AddLine(messages, FormatMessage(kEqualFailed, who, wanted));
      break;
    case kConditionNotEqual:
      passed = value != c.value;
      if (!passed) AddLine(messages, FormatMessage(kNotEqualFailed, who, wanted));
      break;
    case kConditionGreater:
      // Non-numeric text reads as 0, so a value "abc" passes "greater than -1".
      passed = ReadNumber(value) > ReadNumber(c.value);
      if (!passed) AddLine(messages, FormatMessage(kGreaterFailed, who, wanted));
      break;
    case kConditionLess:
      passed = ReadNumber(value) < ReadNumber(c.value);
      if (!passed) AddLine(messages, FormatMessage(kLessFailed, who, wanted));
      break;
    case kConditionIncreased:
    case kConditionDecreased:
      // Without a start marker there is no key to keep the number under.
      if (start.empty()) return false;
      passed = CompareWithPrevious(c, name, value, start, end, history, messages);
      break;
  }
  return c.negate ? ApplyNegation(passed, messages) : passed;
}

// Same Pick as EvaluateCondition, so an empty pick yields the whole text, but tagless conditions
// are refused up front.
bool PickConditionValue(std::string_view data, const Condition& condition, std::string* value) {
  if (condition.tag.empty() || !IsKnownConditionType(condition.type) ||
      condition.type == kConditionPlugin) {
    return false;
  }
  std::string start, end;
  value->clear();
  return Pick(AsText(data), condition, value, &start, &end) == Picked::kValue;
}

// The log is cleared first. Each condition overwrites passed, and the loop breaks on the first
// failure, so the result is that failing condition's. A builtins tester, when set, replaces
// EvaluateCondition for non-plug-in types.
bool EvaluateAll(const std::vector<Condition>& conditions, std::string* history,
                 std::string_view data, const PluginTester& plugins, std::string* log,
                 const BuiltinTester& builtins) {
  log->clear();
  if (conditions.empty()) return true;
  std::string messages;
  bool passed = true;
  for (const Condition& c : conditions) {
    if (c.type == kConditionPlugin) {
      bool found = false;
      passed = RunPluginCondition(c, data, plugins, &found, &messages);
      // passed is already false here, so the list stops with this line as the last message.
      if (!found) messages += Message(msg::kPluginMissing);
    } else if (builtins) {
      passed = builtins(c, data, history, &messages);
    } else {
      passed = EvaluateCondition(data, c, "", history, &messages);
    }
    if (!passed) break;
  }
  // Only a list that passed may say so: a failure without a message must not
  // read as a success.
  if (passed && messages.empty()) messages = Message(kDataFits);
  *log = Message(kTestingStep) + messages;
  return passed;
}

// Each "</test>" closes one piece that runs from the previous close. A piece without a "<test>"
// element inside is skipped.
std::vector<Condition> ReadConditionsBlock(std::string_view text, std::uint16_t* query_frequency) {
  std::vector<Condition> conditions;
  std::string_view block;
  if (!ReadElementView(text, "conditions", &block)) return conditions;
  if (query_frequency != nullptr) {
    std::string_view frequency;
    if (ReadElementView(block, "query_frequency", &frequency)) {
      // A frequency outside 0 to 65535 wraps when cast to uint16_t: 70000 becomes 4464.
      const auto read = static_cast<std::uint16_t>(ReadInt(frequency));
      *query_frequency = read == 0 ? 5 : read;
    } else {
      *query_frequency = 10;
    }
  }
  constexpr std::string_view kClose = "</test>";
  size_t from = 0;
  for (;;) {
    const size_t close = block.find(kClose, from);
    if (close == std::string_view::npos) break;
    const size_t stop = close + kClose.size();
    // Each piece is cut to kStoredTextLimit characters before its elements are read.
    const std::string_view piece = block.substr(from, std::min(stop - from, kStoredTextLimit));
    from = stop;
    std::string_view test_text, value;
    if (!ReadElementView(piece, "test", &test_text)) continue;
    Condition c;
    if (ReadElementView(test_text, "test_not", &value)) c.negate = ReadInt(value) > 0;
    if (ReadElementView(test_text, "test_type", &value)) c.type = ReadInt(value);
    std::string_view tag, test_value, description;
    ReadElementView(test_text, "test_tag", &tag);
    ReadElementView(test_text, "test_value", &test_value);
    ReadElementView(test_text, "test_description", &description);
    // These filters match the rules of CheckNewCondition, except that no duplicate check is made
    // here.
    if (!IsKnownConditionType(c.type) || (IsCompareType(c.type) && tag.empty())) continue;
    if (test_value.empty() && c.type != kConditionChanged) continue;
    // Unescaping happens only after the filters, so an escaped value that is empty is still
    // dropped.
    c.tag = Unescape(tag);
    c.value = Unescape(test_value);
    c.description = Unescape(description);
    conditions.push_back(std::move(c));
  }
  return conditions;
}

std::string WriteConditionsBlock(const std::vector<Condition>& conditions,
                                 std::optional<std::uint16_t> query_frequency) {
  std::string out = "\t\t<conditions>\r\n";
  if (query_frequency) {
    // The tab and CRLF layout matches the alert file that ReadConditionsBlock reads.
    out += StrPrintf("\t\t\t<query_frequency>%d</query_frequency>\r\n", *query_frequency);
  }
  for (const Condition& c : conditions) {
    if (IsKnownConditionType(c.type)) AppendTestElement(&out, c);
  }
  out += "\t\t</conditions>\r\n";
  return out;
}

TestOrConfig ReadTestOrConfig(std::string_view text) {
  TestOrConfig config;
  config.conditions = ReadConditionsBlock(text);
  std::string_view history;
  // The history element is searched in the whole configuration, not inside the conditions block.
  if (ReadElementView(text, "history", &history)) config.history = Unescape(history);
  return config;
}

std::string WriteTestOrConfig(const TestOrConfig& config) {
  // config is const, so a generated identifier exists only in the returned text; a caller must
  // read it back to learn the name.
  const std::string history = config.history.empty() ? NewId() : config.history;
  return WriteConditionsBlock(config.conditions) +
         StrPrintf("<%s>%s</%s>", "history", Escape(history).c_str(), "history");
}

std::string TestOrHistoryPath(std::string_view data_folder, std::string_view history) {
  if (history.empty() || history == "." || history == ".." ||
      history.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return {};
  }
  return JoinPath(data_folder, std::string(history) + ".txt");
}

bool TestOr(std::string_view configuration, std::string_view data, const std::string& data_folder,
            const PluginTester& plugins, Disk& disk, std::string* message, std::string* error) {
  const TestOrConfig config = ReadTestOrConfig(configuration);
  const std::string path = TestOrHistoryPath(data_folder, config.history);
  std::string history, ignored;
  // A missing or unreadable file counts as an empty history.
  if (!path.empty() && !disk.ReadFile(path, kStoredTextLimit, &history, &ignored)) {
    history.clear();
  }
  std::string text;
  // The copy of data is the one allocation here that is guarded; running out of memory becomes the
  // no-data error.
  try {
    text.assign(AsText(data));
  } catch (const std::bad_alloc&) {
    *error = Message(kOrNoData);
    return false;
  }

  std::string collected;
  int passed_number = 0;
  // The loop stops at the first pass, and passed_number records its position from 1.
  for (size_t i = 0; i < config.conditions.size() && passed_number == 0; ++i) {
    const Condition& c = config.conditions[i];
    std::string messages;
    bool passed = false;
    if (c.type == kConditionPlugin) {
      bool found = false;
      passed = RunPluginCondition(c, data, plugins, &found, &messages);
      // Unlike EvaluateAll, a missing plug-in neither fails the list nor adds a message.
      if (!found) continue;  // an absent plug-in is passed over, in silence
    } else {
      passed = EvaluateCondition(text, c, "", &history, &messages);
    }
    if (passed) {
      passed_number = static_cast<int>(i) + 1;
    } else {
      collected += messages;
    }
  }
  // A history file that cannot be written stays as it was.
  if (!history.empty() && !path.empty()) disk.WriteFile(path, history, &ignored);

  if (passed_number == 0) {
    *error = std::move(collected);
    return false;
  }
  *message = collected + FormatMessage(kOrPassed, passed_number);
  return true;
}

void CleanupTestOr(std::string_view configuration, const std::string& data_folder, Disk& disk) {
  const std::string path = TestOrHistoryPath(data_folder, ReadTestOrConfig(configuration).history);
  if (!path.empty()) disk.RemoveFile(path);
}

std::string TestOrDescription() { return Message(msg::kDescribeTestOr); }

// A single regular-expression extraction item runs on a zero-cut copy of the data; the matched
// text goes into the success message.
bool TestRegExp(std::string_view expression, std::string_view data, std::string* message,
                std::string* error) {
  FormatItem item;
  item.type = kExtractRegMatch;
  item.info.assign(expression);
  item.flag = 0;  // without regard to case, entities decoded
  std::string text(AsText(data)), match;
  if (ExtractItem(&text, item, &match)) {
    *message = FormatMessage(kRegExpFound, match.c_str());
    return true;
  }
  *error = FormatMessage(kRegExpMissing, item.info.c_str());
  return false;
}

std::string TestRegExpDescription() { return Message(msg::kDescribeTestRegExp); }

std::string TestRegExpSpecificDescription(std::string_view expression) {
  return FormatMessage(kRegExpSpecific, std::string(expression).c_str());
}

int CheckRegExpDialog(std::string_view expression) { return expression.empty() ? kRegExpEmpty : 0; }

int ConditionValuePromptId(std::int32_t type) {
  switch (type) {
    // Type 4 and plug-in types fall to the default and get 0.
    case kConditionKeyword: return 108;
    case kConditionAnyKeyword: return 109;
    case kConditionEqual: return 112;
    case kConditionNotEqual: return 115;
    case kConditionGreater: return 111;
    case kConditionLess: return 110;
    case kConditionIncreased: return 113;
    case kConditionDecreased: return 114;
    default: return 0;
  }
}

// Checks run in order: value, tag, duplicate. A duplicate ignores negate and description, so "not
// X" is refused when "X" with the same tag and type is listed.
int CheckNewCondition(const Condition& candidate, const std::vector<Condition>& list) {
  if (candidate.value.empty() && candidate.type != kConditionChanged) return kValueMissing;
  if (IsCompareType(candidate.type) && candidate.tag.empty()) return kTagMissing;
  for (const Condition& c : list) {
    if (c.type == candidate.type && c.value == candidate.value && c.tag == candidate.tag) {
      return kDuplicateCondition;
    }
  }
  return 0;
}

std::string ConditionSummaryRow(int number, const Condition& c) {
  std::string start, end;
  // Formatting tags show "[extractor]" with an empty end marker.
  if (IsFormattingTag(c.tag)) {
    start = "[extractor]";
  } else {
    MarkersFromTag(c.tag, &start, &end);
  }
  const char* const value = c.value.c_str();
  std::string row;
  switch (c.type) {
    case kConditionKeyword:
    case kConditionAnyKeyword:
    case kConditionChanged:
      row = c.type == kConditionKeyword      ? FormatMessage(kRowKeyword, number, value)
            : c.type == kConditionAnyKeyword ? FormatMessage(kRowAnyKeyword, number, value)
                                             : FormatMessage(kRowChanged, number);
      // The CRLF for untagged rows becomes a space in the loop below.
      row += c.tag.empty() ? std::string("\r\n")
                           : FormatMessage(kRowEnclosedBy, start.c_str(), end.c_str());
      break;
    case kConditionEqual:
    case kConditionNotEqual:
    case kConditionGreater:
    case kConditionLess:
    case kConditionIncreased:
    case kConditionDecreased: {
      // The phrases follow the type's bit: 8 -> 121, 16 -> 122, ... 256 -> 126.
      int phrase = 121;
      // For example, type 32 steps bit 8 and then 16, giving phrase 123.
      for (std::int32_t bit = kConditionEqual; bit < c.type; bit <<= 1) ++phrase;
      row = FormatMessage(kRowCompare, number, start.c_str(), end.c_str()) +
            FormatMessage(phrase, value);
      break;
    }
    // Plug-in conditions and unknown types show their stored description.
    default: row = StrPrintf("%d- %s", number, c.description.c_str()); break;
  }
  // Negation wraps the row before line breaks are flattened, so any breaks the wrapper adds become
  // spaces too.
  if (c.negate) row = FormatMessage(kRowNegated, row.c_str());
  for (char& ch : row) {
    // Replacing CR, LF and tab keeps the row on one list line.
    if (ch == '\r' || ch == '\n' || ch == '\t') ch = ' ';
  }
  return row;
}

}  // namespace vlm
