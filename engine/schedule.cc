/*
 * Finds the next occurrence of daily, weekly, monthly-day and relative-day schedules, and the poll
 * times that follow today's first occurrence. NextOccurrence raises `from` to the start, rejects
 * patterns that cannot occur, and hands the rest to a per-pattern finder. The monthly and relative
 * finders share one month walker given a day-picking function. Stamp arithmetic that could
 * overflow goes through Offset. Reading, writing, describing and validating schedule records serve
 * the stored file and the editor.
 */
#include "engine/schedule.h"

#include <algorithm>
#include <limits>

#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr TimeStamp kMaxStamp = std::numeric_limits<TimeStamp>::max();
constexpr TimeStamp kMinStamp = std::numeric_limits<TimeStamp>::min();

// The Gregorian calendar repeats every 400 years; a month pattern that has
// not produced its day within that many active months never will.
constexpr std::int64_t kCalendarCycleMonths = 4800;

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kWhichNames[] = {"first", "second", "third", "fourth", "last"};
// Indexed by a relative kind − 1: 1 to 7 are Sunday to Saturday, 8 any day, 9 a weekday and 10 a
// weekend day.
constexpr const char* kKindNames[] = {"Sunday", "Monday",   "Tuesday", "Wednesday", "Thursday",
                                      "Friday", "Saturday", "day",     "weekday",   "weekend day"};

constexpr int kShowEveryWeekday = 4;
constexpr int kShowChosenDays = 8;
constexpr int kShowEveryMonthsA = 16;
constexpr int kShowEveryMonthsB = 32;
constexpr int kShowYearly = 128;

constexpr int kWhichLast = 4;  // index into kWhichNames

// base + days whole days + ticks, false when the result leaves the range of a
// time stamp. Recurrence arithmetic with large intervals or far ends would
// otherwise overflow.
bool Offset(TimeStamp base, std::int64_t days, TimeStamp ticks, TimeStamp* out) {
  // The sum is taken in 128 bits, so days × kTicksPerDay cannot wrap before the range check;
  // `*out` is written only when the result fits.
  const __int128 value = static_cast<__int128>(base) + static_cast<__int128>(days) * kTicksPerDay +
                         static_cast<__int128>(ticks);
  if (value > kMaxStamp || value < kMinStamp) return false;
  *out = static_cast<TimeStamp>(value);
  return true;
}

TimeStamp SaturatingAdd(TimeStamp a, TimeStamp b) {
  TimeStamp out = 0;
  // On overflow it clamps in `b`'s direction, so adding an hour to a stamp near the maximum gives
  // kMaxStamp.
  return Offset(a, 0, b, &out) ? out : (b > 0 ? kMaxStamp : kMinStamp);
}

// Index 0-4 (first ... last) of a relative interval: the lowest set bit
// counts; -1 when it names none of them.
int WhichIndex(std::int32_t relative_interval) {
  if (relative_interval < 1) return -1;
  // x & (~x + 1) keeps the lowest set bit. For example, 12 (binary 1100) gives 4, which is index
  // 2, "third", and 24 gives 8, "fourth". A lowest bit of 32 or more names nothing.
  const std::uint32_t bit = static_cast<std::uint32_t>(relative_interval) &
                            (~static_cast<std::uint32_t>(relative_interval) + 1);
  switch (bit) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return kWhichLast;
    default: return -1;
  }
}

// The day of month (year, month) of the `which`-th day of `kind` (1-10).
int RelativeDay(int year, int month, int kind, int which) {
  const int days = DaysInMonth(year, month);
  CalendarTime first;
  first.year = year;
  first.month = month;
  TimeStamp stamp = 0;
  FromCalendar(first, &stamp);
  const int weekday_of_first = ToCalendar(stamp).weekday;
  auto weekday = [&](int day) { return (weekday_of_first + day - 1) % 7; };

  if (kind >= 1 && kind <= 7) {
    // The which-th given weekday falls within days 1 + 7·which to 7 + 7·which, so the third falls
    // within days 15 to 21. The last falls within the month's final seven days.
    const int begin = which == kWhichLast ? days - 6 : 1 + 7 * which;
    for (int day = begin; day < begin + 7; ++day) {
      if (weekday(day) == kind - 1) return day;
    }
    return 0;  // not reached: seven days hold every weekday
  }
  if (kind == 8) return which == kWhichLast ? days : which + 1;
  auto fits = [&](int day) {
    const bool weekend = weekday(day) == 0 || weekday(day) == 6;
    return kind == 10 ? weekend : !weekend;
  };
  if (which == kWhichLast) {
    for (int day = days; day >= 1; --day) {
      if (fits(day)) return day;
    }
    return 0;
  }
  int seen = 0;
  for (int day = 1; day <= days; ++day) {
    if (fits(day) && seen++ == which) return day;
  }
  return 0;
}

// Monthly patterns: walks the active months (every `frequency` months counted
// from the start's month) from the one of `from` on; `day_of` gives the day of
// a month, 0 when the month has none.
template <typename DayOf>
NextAnswer NextInMonths(const ScheduleRecord& s, TimeStamp from, DayOf day_of, TimeStamp* next) {
  const CalendarTime start = ToCalendar(s.start);
  const CalendarTime at = ToCalendar(from);
  const TimeStamp time_of_day = TimeOfDay(s.start);
  // Months are counted as year × 12 + month − 1, and `active` rounds the distance up to a multiple
  // of `frequency`. With a March start, frequency 3 and `from` in July, the distance 4 rounds to
  // 6, so September is tried first.
  const std::int64_t start_month = std::int64_t{start.year} * 12 + (start.month - 1);
  const std::int64_t distance = std::int64_t{at.year} * 12 + (at.month - 1) - start_month;
  std::int64_t active = (distance + s.frequency - 1) / s.frequency * s.frequency;
  for (std::int64_t walked = 0; walked < kCalendarCycleMonths; ++walked, active += s.frequency) {
    const std::int64_t index = start_month + active;
    if (index / 12 > 30827) return NextAnswer::kExpired;  // beyond any representable end
    const int year = static_cast<int>(index / 12);
    const int month = static_cast<int>(index % 12) + 1;
    CalendarTime first;
    first.year = year;
    first.month = month;
    TimeStamp month_begin = 0;
    if (!FromCalendar(first, &month_begin)) return NextAnswer::kExpired;
    if (month_begin > s.end) return NextAnswer::kExpired;
    const int day = day_of(year, month);
    // Months that lack the day are skipped, such as day 31 in April or a relative day that
    // RelativeDay returns 0 for.
    if (day < 1 || day > DaysInMonth(year, month)) continue;
    const TimeStamp candidate = month_begin + (day - 1) * kTicksPerDay + time_of_day;
    if (candidate >= from) {
      *next = candidate;
      return NextAnswer::kFound;
    }
  }
  return NextAnswer::kNoRecurrence;
}

NextAnswer NextDaily(const ScheduleRecord& s, TimeStamp from, TimeStamp* next) {
  const TimeStamp elapsed = from - s.start;
  const std::int64_t whole_days = elapsed / kTicksPerDay;
  std::int64_t days = 0;
  if (elapsed > 0) {
    // A `from` that lies exactly on an occurrence is that occurrence.
    const bool on_occurrence = elapsed % kTicksPerDay == 0 && whole_days % s.interval == 0;
    days = on_occurrence ? whole_days : (whole_days / s.interval + 1) * s.interval;
  }
  return Offset(s.start, days, 0, next) ? NextAnswer::kFound : NextAnswer::kExpired;
}

// Weeks count from the Monday of the start's week, and only every frequency-th week is active. In
// an active week, the chosen days from `from`'s weekday on are tried at the start's time.
// Otherwise the first chosen day of the next active week is taken, so with frequency 2 and week 3
// that is week 4.
NextAnswer NextWeekly(const ScheduleRecord& s, TimeStamp from, TimeStamp* next) {
  if (s.frequency < 1) return NextAnswer::kBadFrequency;
  if ((s.interval & 0x7f) == 0) return NextAnswer::kNoRecurrence;
  // Weeks run Monday to Sunday; index 0 is Monday, 6 Sunday (bit 0).
  auto chosen = [&](int index) { return (s.interval >> ((index + 1) % 7)) & 1; };
  const int start_index = (ToCalendar(s.start).weekday + 6) % 7;
  const TimeStamp monday = StartOfDay(s.start) - start_index * kTicksPerDay;
  const TimeStamp time_of_day = TimeOfDay(s.start);
  const std::int64_t days = (from - monday) / kTicksPerDay;
  const std::int64_t weeks = days / 7;
  if (weeks % s.frequency == 0) {
    for (int index = static_cast<int>(days % 7); index < 7; ++index) {
      if (!chosen(index)) continue;
      TimeStamp candidate = 0;
      if (!Offset(monday, weeks * 7 + index, time_of_day, &candidate)) return NextAnswer::kExpired;
      if (candidate >= from) {
        *next = candidate;
        return NextAnswer::kFound;
      }
    }
  }
  const std::int64_t next_week = (weeks / s.frequency + 1) * s.frequency;
  int index = 0;
  while (!chosen(index)) ++index;
  return Offset(monday, next_week * 7 + index, time_of_day, next) ? NextAnswer::kFound
                                                                  : NextAnswer::kExpired;
}

bool SameDay(TimeStamp a, TimeStamp b) { return StartOfDay(a) == StartOfDay(b); }

bool ReadStamp(std::string_view block, std::string_view name, TimeStamp* out) {
  std::string_view value;
  return ReadElementView(block, name, &value) && ParseTimeStamp(value, out);
}

// One year later on the same date; 29 February becomes 1 March.
TimeStamp OneYearLater(TimeStamp stamp) {
  CalendarTime f = ToCalendar(stamp);
  ++f.year;
  if (f.month == 2 && f.day == 29) {
    f.month = 3;
    f.day = 1;
  }
  TimeStamp out = 0;
  return FromCalendar(f, &out) ? out : stamp;
}

void AppendNumber(std::string* out, const char* tag, std::int32_t value) {
  *out += StrPrintf("\t\t\t<%s>%d</%s>\r\n", tag, value, tag);
}

void AppendStamp(std::string* out, const char* tag, TimeStamp value) {
  *out += StrPrintf("\t\t\t<%s>%s</%s>\r\n", tag, FormatTimeStamp(value).c_str(), tag);
}

bool EveryMonths(std::int32_t show_type) {
  return show_type == kShowEveryMonthsA || show_type == kShowEveryMonthsB;
}

// The pattern part of the description; false for patterns it cannot name.
bool DescribePattern(const ScheduleRecord& s, std::string* out) {
  const CalendarTime start = ToCalendar(s.start);
  // Weekly lists the chosen days Sunday first from bits 0 to 6, then a dash, and the yearly forms
  // name the start's month. Any show type or relative value outside the handled cases leaves the
  // pattern unnamed.
  switch (s.type) {
    case kScheduleDaily: *out = FormatMessage(msg::kDescDaily, s.interval); return true;
    case kScheduleWeekly:
      if (s.show_type == kShowEveryWeekday) {
        *out = Message(msg::kDescEveryWeekday);
        return true;
      }
      if (s.show_type != kShowChosenDays) return false;
      *out = FormatMessage(msg::kDescWeekly, s.frequency);
      for (int day = 0; day < 7; ++day) {
        if ((s.interval >> day) & 1) {
          *out += kDayNames[day];
          *out += ' ';
        }
      }
      *out += '-';
      return true;
    case kScheduleMonthly:
      if (EveryMonths(s.show_type)) {
        *out = FormatMessage(msg::kDescMonthly, s.interval, s.frequency);
        return true;
      }
      if (s.show_type != kShowYearly) return false;
      *out = FormatMessage(msg::kDescYearly, kMonthNames[start.month - 1], s.interval);
      return true;
    case kScheduleRelative: {
      const int which = WhichIndex(s.relative_interval);
      if (which < 0 || s.interval < 1 || s.interval > 10) return false;
      const char* kind = kKindNames[s.interval - 1];
      if (EveryMonths(s.show_type)) {
        *out = FormatMessage(msg::kDescRelative, kWhichNames[which], kind, s.frequency);
        return true;
      }
      if (s.show_type != kShowYearly) return false;
      *out = FormatMessage(msg::kDescRelativeYearly, kWhichNames[which], kind,
                           kMonthNames[start.month - 1]);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Every finder answer other than kFound is returned as it is. A found time after the end becomes
// kExpired, which also catches the daily and weekly finders that never look at the end, and a
// monthly candidate late in the end's own month.
NextAnswer NextOccurrence(const ScheduleRecord& s, TimeStamp from, TimeStamp* next) {
  if (from > s.end) return NextAnswer::kExpired;
  if (from < s.start) from = s.start;
  // A negative interval names no day of any pattern, like 0.
  if (s.interval < 1) return NextAnswer::kNoRecurrence;

  TimeStamp found = 0;
  NextAnswer answer;
  switch (s.type) {
    case kScheduleDaily: answer = NextDaily(s, from, &found); break;
    case kScheduleWeekly: answer = NextWeekly(s, from, &found); break;
    case kScheduleMonthly:
      if (s.frequency < 1) return NextAnswer::kBadFrequency;
      if (s.interval > 31) return NextAnswer::kNoRecurrence;
      answer = NextInMonths(
          s, from, [&](int, int) { return s.interval; }, &found);
      break;
    case kScheduleRelative: {
      if (s.frequency < 1) return NextAnswer::kBadFrequency;
      if (s.relative_interval < 1) return NextAnswer::kBadRelativeInterval;
      const int which = WhichIndex(s.relative_interval);
      if (which < 0) return NextAnswer::kBadRelativeInterval;
      if (s.interval > 10) return NextAnswer::kNoRecurrence;
      answer = NextInMonths(
          s, from, [&](int year, int month) { return RelativeDay(year, month, s.interval, which); },
          &found);
      break;
    }
    default: return NextAnswer::kUnknownType;
  }
  if (answer != NextAnswer::kFound) return answer;
  if (found > s.end) return NextAnswer::kExpired;
  *next = found;
  return NextAnswer::kFound;
}

bool PollingTime(const PollingInput& input, TimeStamp now, TimeStamp from, TimeStamp plain_next,
                 TimeStamp* poll_at) {
  // Polls fall query_frequency minutes apart, starting one step after today's first occurrence and
  // ending at today's date with the end's time of day. With a first occurrence at 09:00 and
  // frequency 15, a call at 10:07 gives 10:15, if that is also later than `from`.
  if (input.schedule == nullptr) return false;
  const ScheduleRecord& s = *input.schedule;

  // Only tests that watch for something beyond a one-off change keep polling
  // after today's alert went out; a send period is a limit of its own.
  if (input.send_period == 0 && input.sent_time != 0 && SameDay(input.sent_time, now)) {
    const bool keeps_polling =
        std::any_of(input.test_types.begin(), input.test_types.end(),
                    [](std::int32_t type) { return type == 4 || type == 128 || type == 256; });
    if (!keeps_polling) return false;
  }
  if (input.query_frequency == 0) return false;

  const TimeStamp midnight = StartOfDay(now);
  TimeStamp first = 0;
  // When today's first occurrence equals plain_next, no poll time is given. When the first
  // occurrence falls on a later day, first + step passes today's window end, so the loop finds
  // nothing.
  if (NextOccurrence(s, midnight, &first) != NextAnswer::kFound || first == plain_next) {
    return false;
  }
  const TimeStamp window_end = midnight + TimeOfDay(s.end);
  const TimeStamp step = input.query_frequency * kTicksPerMinute;
  for (TimeStamp t = first + step; t <= window_end; t += step) {
    if (t > now && t > from) {
      *poll_at = t;
      return true;
    }
  }
  return false;
}

// Without a schedule element, the start and create time are now and the end is one year after an
// hour from now. Otherwise each element is read with a default or a clamp.
ScheduleRecord ReadSchedule(std::string_view text, bool is_import, TimeStamp now) {
  ScheduleRecord s;
  std::string_view block;
  std::string_view value;
  if (!ReadElementView(text, "schedule", &block)) {
    s.start = now;
    s.create_time = now;
    s.end = OneYearLater(SaturatingAdd(now, 3600 * kTicksPerSecond));
  } else {
    if (ReadElementView(block, "schedule_type", &value)) s.type = ReadInt(value);
    const bool known = s.type == kScheduleDaily || s.type == kScheduleWeekly ||
                       s.type == kScheduleMonthly || s.type == kScheduleRelative;
    // An unknown type becomes an every-day daily schedule, and its stored interval and show type
    // are ignored.
    if (!known) {
      s.type = kScheduleDaily;
      s.interval = 1;
      s.show_type = s.type;
    } else {
      s.show_type = ReadElementView(block, "show_type", &value) ? ReadInt(value) : s.type;
      s.interval = ReadElementView(block, "interval", &value) ? ReadInt(value) : 1;
      if (s.interval < 1) s.interval = 1;
    }
    if (ReadElementView(block, "relative_interval", &value)) {
      s.relative_interval = ReadInt(value);
      if (s.relative_interval < 1 || s.relative_interval > 16) s.relative_interval = 1;
    }
    if (ReadElementView(block, "frequency", &value)) {
      s.frequency = ReadInt(value);
      // A negative frequency becomes 1, but 0 is kept as read.
      if (s.frequency < 0) s.frequency = 1;
    }
    if (ReadElementView(block, "recur_amount", &value)) s.recur_amount = ReadInt(value);

    // A missing start becomes now. A start within the first second of its day, such as
    // 00:00:00.400, moves to 5 ms past midnight.
    if (!ReadStamp(block, "start", &s.start)) s.start = now;
    // Keeps a midnight start off the exact midnight that the engine asks from.
    if (TimeOfDay(s.start) < kTicksPerSecond)
      s.start = StartOfDay(s.start) + 5 * kTicksPerMillisecond;
    if (!ReadStamp(block, "end", &s.end)) {
      s.end = SaturatingAdd(s.start, TimeStamp{946'080'000} * kTicksPerSecond);
    }
    if (is_import || !ReadStamp(block, "create_time", &s.create_time)) s.create_time = now;
    s.expire_delete = ReadElementView(block, "expire_delete", &value) && ReadInt(value) == 1;
  }

  // A positive expires count, read outside the schedule block, re-anchors the schedule to today.
  // The start keeps its time of day, and the end falls that many days after today at the end's
  // time; for example, 7 on the 10th ends on the 17th. An end beyond the stamp range becomes the
  // largest stamp.
  if (ReadElementView(text, "expires", &value)) {
    const std::int32_t expires = ReadInt(value);
    if (expires > 0) {
      const TimeStamp today = StartOfDay(now);
      s.start = today + TimeOfDay(s.start);
      if (!Offset(today, expires, TimeOfDay(s.end), &s.end)) s.end = kMaxStamp;
    }
  }
  return s;
}

// Uses the element names ReadSchedule reads, with tab indents and CRLF line ends. create_time is
// left out when 0.
void WriteSchedule(const ScheduleRecord& s, std::string* out) {
  *out += "\t\t<schedule>\r\n";
  AppendNumber(out, "schedule_type", s.type);
  AppendNumber(out, "show_type", s.show_type);
  AppendNumber(out, "interval", s.interval);
  AppendNumber(out, "relative_interval", s.relative_interval);
  AppendNumber(out, "frequency", s.frequency);
  AppendNumber(out, "recur_amount", s.recur_amount);
  AppendStamp(out, "start", s.start);
  AppendStamp(out, "end", s.end);
  if (s.create_time != 0) AppendStamp(out, "create_time", s.create_time);
  if (s.expire_delete) *out += "\t\t\t<expire_delete>1</expire_delete>\r\n";
  *out += "\t\t</schedule>\r\n";
}

std::string DescribeSchedule(const ScheduleRecord& s, bool single_time) {
  std::string text;
  // Dates and times of a pattern the engine cannot run would only mislead.
  if (!DescribePattern(s, &text)) return Message(msg::kDescInvalid);

  const CalendarTime start = ToCalendar(s.start);
  const CalendarTime end = ToCalendar(s.end);
  // A recur_amount of 0 describes a date range, a negative one only the start date, and a positive
  // one the range with its occurrence count.
  if (s.recur_amount == 0) {
    text += FormatMessage(msg::kDescUntil, start.month, start.day, start.year, end.month, end.day,
                          end.year);
  } else if (s.recur_amount < 0) {
    text += FormatMessage(msg::kDescEffective, start.month, start.day, start.year);
  } else {
    text += FormatMessage(msg::kDescOccurrences, start.month, start.day, start.year, end.month,
                          end.day, end.year, s.recur_amount);
  }
  if (single_time) {
    text += FormatMessage(msg::kDescAt, start.hour, start.minute, start.second);
  } else {
    text += FormatMessage(msg::kDescFromTo, start.hour, start.minute, start.second, end.hour,
                          end.minute, end.second);
  }
  return text;
}

// Checked in the order of the editor's message table: the daily interval,
// the daily time window, the date range, then the fields of the chosen
// pattern (weekdays, monthly fields, frequency, the yearly day). The first
// failing check refuses. The short-months warning is independent of refusal.
int ValidateSchedule(const ScheduleRecord& s, int* warning) {
  int warn = 0;
  int refusal = 0;
  auto refuse = [&](int id) {
    if (refusal == 0) refusal = id;
  };

  const bool yearly = s.show_type == kShowYearly;
  const CalendarTime start = ToCalendar(s.start);
  // A yearly 29 February gives DaysInMonth(2001, 2) = 28 < 29 ≤ DaysInMonth(2000, 2) = 29, so it
  // warns. 30 February does not warn but is refused below. A non-yearly day of 29 to 31 always
  // warns.
  if (s.type == kScheduleMonthly && s.interval >= 1 && s.interval <= 31) {
    // A yearly day falls short only in the years its one month is shorter:
    // 29 February (2000 was a leap year, 2001 was not).
    const bool short_months = yearly ? s.interval > DaysInMonth(2001, start.month) &&
                                           s.interval <= DaysInMonth(2000, start.month)
                                     : s.interval > 28;
    if (short_months) warn = msg::kShortMonths;
  }

  if (s.type == kScheduleDaily && s.interval < 1) refuse(msg::kBadDayFrequency);
  // The window is compared to the second, as the editor shows it.
  if (TimeOfDay(s.end) / kTicksPerSecond <= TimeOfDay(s.start) / kTicksPerSecond) {
    refuse(msg::kEndTimeBeforeStart);
  }
  // Dates are compared by day only; an end earlier on the same day is left to the time-window
  // check.
  if (StartOfDay(s.end) < StartOfDay(s.start)) refuse(msg::kEndDateBeforeStart);

  switch (s.type) {
    case kScheduleDaily: break;
    case kScheduleWeekly:
      if ((s.interval & 0x7f) == 0 || s.interval < 0) refuse(msg::kNoWeekday);
      if (s.frequency < 1) refuse(msg::kBadFrequency);
      break;
    case kScheduleMonthly:
      if (s.interval < 1 || s.interval > 31) refuse(msg::kBadMonthly);
      if (!yearly && s.frequency < 1) refuse(msg::kBadFrequency);
      // The yearly day must exist in its month in a leap year, so 29 February passes and 30
      // February is refused.
      if (yearly && s.interval > DaysInMonth(2000, start.month)) refuse(msg::kBadYearlyDay);
      break;
    case kScheduleRelative:
      if (s.interval < 1 || s.interval > 10 || s.relative_interval < 1 ||
          s.relative_interval > 16) {
        refuse(msg::kBadMonthly);
      }
      if (!yearly && s.frequency < 1) refuse(msg::kBadFrequency);
      break;
    default: refuse(msg::kDescInvalid); break;
  }

  if (warning != nullptr) *warning = warn;
  return refusal;
}

}  // namespace vlm
