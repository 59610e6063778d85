/*
 * Converts between calendar fields and TimeStamp tick counts, which start at 1601-01-01. The
 * day-count helpers map civil dates to and from days since 1970-01-01, and kEpochDays shifts that
 * count to the 1601 origin. Now reads through an atomic function pointer, so a test clock can
 * replace SystemNow at any time. SystemNow goes through localtime_r, so its stamps hold local
 * wall-clock time. FormatTimeStamp writes "MM/DD/YYYY hh:mm:ss" and ParseTimeStamp reads that
 * order back.
 */
#include "platform/timestamp.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace vlm {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day falls at the end of the year. January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days. The `- 399` makes negative years round down
  // instead of toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March 1 gives 0, and January 1 gives (153 * 10 + 2) / 5
  // = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  // Inverse of DaysFromCivil. The days are first moved to the March-based origin, then split into
  // eras and years within the era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// 1601-01-01 counted from 1970-01-01.
const std::int64_t kEpochDays = DaysFromCivil(1601, 1, 1);

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An invalid month gives 0 days, so no day can pass a check against it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool FromCalendar(const CalendarTime& f, TimeStamp* out) {
  // Every field is range-checked here, so the tick arithmetic below only sees valid dates.
  if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0 || f.millisecond > 999) {
    return false;
  }
  const std::int64_t days =
      DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) -
      kEpochDays;
  *out = days * kTicksPerDay + f.hour * 3600 * kTicksPerSecond + f.minute * kTicksPerMinute +
         f.second * kTicksPerSecond + f.millisecond * kTicksPerMillisecond;
  return true;
}

bool FromUnixTime(std::time_t seconds, int millisecond, TimeStamp* out) {
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  CalendarTime f;
  f.year = local.tm_year + 1900;
  f.month = local.tm_mon + 1;
  f.day = local.tm_mday;
  f.hour = local.tm_hour;
  f.minute = local.tm_min;
  // localtime_r can report a 60th second. It is folded into 59 so that FromCalendar does not
  // reject it.
  f.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
  f.millisecond = millisecond;
  return FromCalendar(f, out);
}

CalendarTime ToCalendar(TimeStamp stamp) {
  CalendarTime f;
  std::int64_t days = stamp / kTicksPerDay;
  std::int64_t rest = stamp % kTicksPerDay;
  // `/` and `%` truncate toward zero. A stamp before 1601 would otherwise get a negative time of
  // day, so a day is borrowed instead.
  if (rest < 0) {
    rest += kTicksPerDay;
    --days;
  }
  CivilFromDays(days + kEpochDays, &f.year, &f.month, &f.day);
  // 1601-01-01 was a Monday.
  f.weekday = static_cast<int>(((days % 7) + 7 + 1) % 7);
  const std::int64_t ms = rest / kTicksPerMillisecond;
  f.millisecond = static_cast<int>(ms % 1000);
  const std::int64_t secs = ms / 1000;
  f.second = static_cast<int>(secs % 60);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.hour = static_cast<int>(secs / 3600);
  return f;
}

namespace {
std::atomic<ClockSource> g_clock{&SystemNow};
}  // namespace

TimeStamp Now() { return g_clock.load()(); }

ClockSource SetClockSource(ClockSource source) {
  // A null source restores SystemNow. The previous source is returned so the caller can put it
  // back.
  return g_clock.exchange(source ? source : &SystemNow);
}

TimeStamp SystemNow() {
  const auto now = std::chrono::system_clock::now();
  // A time before 1970 gives a negative remainder, which is clamped to 0 below. If the conversion
  // fails, the stamp stays 0.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  TimeStamp stamp = 0;
  FromUnixTime(std::chrono::system_clock::to_time_t(now), static_cast<int>(ms < 0 ? 0 : ms),
               &stamp);
  return stamp;
}

TimeStamp StartOfDay(TimeStamp stamp) { return stamp - TimeOfDay(stamp); }

TimeStamp TimeOfDay(TimeStamp stamp) {
  TimeStamp rest = stamp % kTicksPerDay;
  return rest < 0 ? rest + kTicksPerDay : rest;
}

std::string FormatTimeStamp(TimeStamp stamp) {
  const CalendarTime f = ToCalendar(stamp);
  char buf[64];
  // A precision of 2 zero-pads each field to at least two digits, so month 3 prints "03".
  std::snprintf(buf, sizeof buf, "%-2.2d/%-2.2d/%d %-2.2d:%-2.2d:%-2.2d", f.month, f.day, f.year,
                f.hour, f.minute, f.second);
  return buf;
}

bool ParseTimeStamp(std::string_view text, TimeStamp* out) {
  auto is_sep = [](char c) { return c == '\\' || c == '/' || c == ':' || c == ' '; };
  std::vector<int> fields;
  size_t i = 0;
  // Reads at most six fields; anything after them is ignored. Separators are backslash, slash,
  // colon and space, in any mix or run.
  while (i < text.size() && fields.size() < 6) {
    while (i < text.size() && is_sep(text[i])) ++i;
    if (i == text.size()) break;
    size_t j = i;
    while (j < text.size() && !is_sep(text[j])) ++j;
    // Each field is read like a plain decimal conversion: leading digits.
    long value = 0;
    size_t k = i;
    bool any = false;
    // Only leading digits count, and the rest of the field is skipped. A field that starts with a
    // non-digit fails the whole parse, and the `value < 100000` guard stops a long digit run
    // before it can overflow.
    while (k < j && text[k] >= '0' && text[k] <= '9' && value < 100000) {
      value = value * 10 + (text[k] - '0');
      ++k;
      any = true;
    }
    if (!any) return false;
    fields.push_back(static_cast<int>(value));
    i = j;
  }
  // Month, day, year, hour and minute are required; seconds are optional and default to 0.
  if (fields.size() < 5) return false;
  CalendarTime f;
  f.month = fields[0];
  f.day = fields[1];
  f.year = fields[2];
  f.hour = fields[3];
  f.minute = fields[4];
  f.second = fields.size() > 5 ? fields[5] : 0;
  if (f.second > 60) f.second = 0;
  return FromCalendar(f, out);
}

}  // namespace vlm
