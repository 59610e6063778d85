/*
 * Reads and writes the stored list of delivery items, renders and checks their schedule
 * constraints, and runs a multiple delivery. SendMulti parses the configuration with
 * ReadMultiConfig, tests each item's window against the clock with Holds, hands matching items to
 * the plug-in registry and collects a numbered summary. SendMulti and CleanupMulti each hold a
 * NestingGuard for their whole run, so an item whose sender is itself a multiple delivery runs one
 * level deeper on the same thread.
 */
#include "delivery/multi_delivery.h"

#include <algorithm>
#include <ctime>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"

namespace vlm {
namespace {

// An item may itself be a multiple delivery; a stored text that nests
// without end (or names itself) must not exhaust the stack.
constexpr int kMaxNesting = 4;
thread_local int nesting = 0;

// Raises the per-thread depth for the guard's lifetime. The first call runs at depth 1, so four
// nested levels are served and a fifth is refused. Copying is deleted so that one entry is never
// counted down twice.
class NestingGuard {
 public:
  NestingGuard() { ++nesting; }
  ~NestingGuard() { --nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool too_deep() const { return nesting > kMaxNesting; }
};

constexpr const char* kDayNames[] = {"Sun,", "Mon,", "Tue,", "Wed,", "Thu,", "Fri,", "Sat,"};

std::string ReadText(std::string_view text, std::string_view key) {
  std::string_view raw;
  return ReadElementView(text, key, &raw) ? Unescape(raw) : std::string();
}

int ReadNumber(std::string_view text, std::string_view key, int fallback) {
  std::string_view raw;
  return ReadElementView(text, key, &raw) ? ReadInt(raw) : fallback;
}

// Renders only the hours and minutes, each clamped into range, and drops the seconds: 235959
// becomes "11:59 PM" in the C locale.
std::string ClockText(int hhmmss) {
  std::tm fields{};
  fields.tm_hour = std::clamp(hhmmss / 10000, 0, 23);
  fields.tm_min = std::clamp(hhmmss / 100 % 100, 0, 59);
  char text[32];
  const size_t size = std::strftime(text, sizeof text, "%I:%M %p", &fields);
  return std::string(text, size);
}

// Both ends of the window are inclusive, and an end of 0 leaves it open. With start 90000 and end
// 170000, 17:00:00 holds but 17:00:01 does not. The weekday then selects one bit of days, bit 0
// being Sunday.
bool Holds(const MultiItem& item, const CalendarTime& now) {
  const int time = now.hour * 10000 + now.minute * 100 + now.second;
  if (time < item.start) return false;
  if (item.end != 0 && time > item.end) return false;
  return (item.days >> now.weekday & 1) != 0;
}

}  // namespace

std::vector<MultiItem> ReadMultiConfig(std::string_view text) {
  static constexpr std::string_view kOpen = "<delivery_item>";
  static constexpr std::string_view kClose = "</delivery_item>";
  std::vector<MultiItem> items;
  size_t at = 0;
  while ((at = text.find(kOpen, at)) != std::string_view::npos) {
    const size_t begin = at + kOpen.size();
    const size_t end = text.find(kClose, begin);
    // An unclosed item ends the scan, dropping it and everything after it.
    if (end == std::string_view::npos) break;
    const std::string_view body = text.substr(begin, end - begin);
    // Advanced before the key check, so a keyless item is passed over rather than scanned again.
    at = end + kClose.size();
    MultiItem item;
    item.key = ReadText(body, "multi_key");
    if (item.key.empty()) continue;
    item.configuration = ReadText(body, "multi_config");
    item.start = ReadNumber(body, "multi_start", 0);
    item.end = ReadNumber(body, "multi_end", 0);
    item.days = ReadNumber(body, "multi_days", kEveryDay);
    if (item.days == 0) item.days = kEveryDay;
    items.push_back(std::move(item));
  }
  return items;
}

std::string WriteMultiConfig(const std::vector<MultiItem>& items) {
  std::string out;
  for (const MultiItem& item : items) {
    out += "<delivery_item>";
    out += StrPrintf("<%s>%s</%s>", "multi_key", Escape(item.key).c_str(), "multi_key");
    out += StrPrintf("<%s>%s</%s>", "multi_config", Escape(item.configuration).c_str(),
                     "multi_config");
    out += StrPrintf("<%s>%d</%s>", "multi_start", item.start, "multi_start");
    out += StrPrintf("<%s>%d</%s>", "multi_end", item.end, "multi_end");
    out += StrPrintf("<%s>%d</%s>", "multi_days", item.days, "multi_days");
    out += "</delivery_item>";
  }
  return out;
}

std::string ConstraintText(const MultiItem& item) {
  if (item.days == kEveryDay && item.start == 0 && item.end == 0) {
    return Message(kMultiNoConstraints);
  }
  std::string times;
  if (item.start != 0 || item.end != 0) {
    times = FormatMessage(kMultiOnlyBetween, ClockText(item.start).c_str(),
                          ClockText(item.end == 0 ? 235959 : item.end).c_str());
  }
  // With only weekdays constrained, times stays empty and is still passed into the days format.
  if (item.days == kEveryDay) return times;
  std::string days;
  // Each name carries its own comma and the last one is popped: days 34 builds "Mon,Fri," and
  // returns "Mon,Fri".
  for (int day = 0; day < 7; ++day) {
    if (item.days >> day & 1) days += kDayNames[day];
  }
  if (!days.empty()) days.pop_back();
  return FormatMessage(kMultiTimesOnDays, times.c_str(), days.c_str());
}

int CheckConstraints(bool windowed, int start, int end, int days) {
  // Only the seven weekday bits count, so a value with only higher bits set is rejected.
  if ((days & kEveryDay) == 0) return kMultiPickDay;
  if (windowed && start >= end) return kMultiStartAfterEnd;
  return 0;
}

// Each field holds one or two digits, fields are joined by ':', and two or three fields are
// required. "9:5" gives 90500. "123:00", "12:30:" and "1:2:3:4" fail because a third digit, a
// trailing colon or a fourth field leaves text unread or a field empty.
bool ParseTimeOfDay(std::string_view text, int* hhmmss) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t at = 0;
  while (count < 3) {
    size_t digits = 0;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 2) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    parts[count++] = value;
    if (at == text.size()) break;
    if (text[at++] != ':') return false;
  }
  if (at != text.size() || count < 2) return false;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
  *hhmmss = parts[0] * 10000 + parts[1] * 100 + parts[2];
  return true;
}

std::string TimeOfDayText(int hhmmss) {
  // Each field is clamped, so an out-of-range stored value still prints as a valid time.
  return StrPrintf("%02d:%02d:%02d", std::clamp(hhmmss / 10000, 0, 23),
                   std::clamp(hhmmss / 100 % 100, 0, 59), std::clamp(hhmmss % 100, 0, 59));
}

bool SendMulti(std::string_view configuration, std::string_view message, PipelinePlugins* plugins,
               std::string* summary) {
  NestingGuard guard;
  // When the limit is passed, the summary holds only the nesting message and no item is tried.
  if (guard.too_deep()) {
    *summary = Message(kMultiNestedTooDeep);
    return false;
  }
  const std::vector<MultiItem> items = ReadMultiConfig(configuration);
  *summary = Message(kMultiSummary);
  bool delivered = false;
  for (size_t position = 0; position < items.size(); ++position) {
    const MultiItem& item = items[position];
    const int number = static_cast<int>(position);
    std::string outcome;
    // Read per item: a slow delivery before it may have moved the time on.
    if (!Holds(item, ToCalendar(Now()))) {
      outcome = FormatMessage(kMultiSkipped, number);
    } else {
      PluginCallResult result;
      // Without a registry no Send is made, and the default result decides the item's outcome.
      if (plugins != nullptr) result = plugins->Send(item.key, item.configuration, message);
      if (!result.found) {
        outcome = FormatMessage(kMultiCannotLoad, number);
      } else if (result.ok) {
        // One successful item makes the whole delivery succeed, even when the others fail or are
        // skipped.
        delivered = true;
        outcome = result.output.empty() ? std::string(Message(kMultiItemSuccess)) : result.output;
      } else {
        outcome = result.error;
      }
    }
    // Lines are numbered from 1. An empty outcome, such as a failure with no error text, adds no
    // line.
    if (!outcome.empty()) *summary += StrPrintf("\r\n%d - %s", number + 1, outcome.c_str());
  }
  return delivered;
}

void CleanupMulti(std::string_view configuration, const ItemCleanup& cleanup) {
  NestingGuard guard;
  // The guard is taken before the null check, so cleanup obeys the same depth limit as sending.
  if (guard.too_deep() || !cleanup) return;
  for (const MultiItem& item : ReadMultiConfig(configuration)) {
    cleanup(item.key, item.configuration);
  }
}

std::string SendMultiDescription() { return Message(msg::kDescribeSendMulti); }

}  // namespace vlm
