// Local wall-clock time stamps: 64-bit counts of 100-ns units since
// 1601-01-01 00:00 of local time. No zone conversion ever happens on a stored
// stamp; "now" is taken from the C library's local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vlm {

using TimeStamp = std::int64_t;

constexpr TimeStamp kTicksPerMillisecond = 10'000;
constexpr TimeStamp kTicksPerSecond = 10'000'000;
constexpr TimeStamp kTicksPerMinute = 60 * kTicksPerSecond;
constexpr TimeStamp kTicksPerDay = 864'000'000'000;

struct CalendarTime {
  int year = 1601;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
  int millisecond = 0;
  int weekday = 1;  // 0 Sunday ... 6 Saturday; filled by ToCalendar, ignored by FromCalendar
};

// Fails (false) on fields out of range, a day the month lacks, or a year
// outside 1601-30827.
bool FromCalendar(const CalendarTime& fields, TimeStamp* out);
CalendarTime ToCalendar(TimeStamp stamp);

// The local wall-clock time of `seconds` since the Unix epoch, plus
// `millisecond`; a leap second reads as :59. False when the C library cannot
// convert it or it lies outside the years above.
bool FromUnixTime(std::time_t seconds, int millisecond, TimeStamp* out);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Current local wall-clock time, to the millisecond, from the clock source.
TimeStamp Now();
// The clock seam: tests put a fixed clock in place. Returns the previous source.
using ClockSource = TimeStamp (*)();
ClockSource SetClockSource(ClockSource source);
TimeStamp SystemNow();
// 00:00:00 of the day of `stamp`.
TimeStamp StartOfDay(TimeStamp stamp);
TimeStamp TimeOfDay(TimeStamp stamp);

// "%-2.2d/%-2.2d/%d %-2.2d:%-2.2d:%-2.2d": month, day, year, hour, minute, second.
std::string FormatTimeStamp(TimeStamp stamp);

// Reads a date-time written as above. Fields are separated by any run of
// backslash, slash, colon and space; month, day, year, hour and minute are
// required, the second is optional and above 60 reads as 0. False when the
// text does not give a valid time.
bool ParseTimeStamp(std::string_view text, TimeStamp* out);

}  // namespace vlm
