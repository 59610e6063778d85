/*
 * Tests TimeStamp, a tick count, against calendar fields and the "MM/DD/YYYY HH:MM:SS" text form;
 * test::At builds a stamp from fields, and FixedClock fixes what Now returns.
 */
#include "platform/timestamp.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vlm {
namespace {

using test::At;

TEST(TimeStamp, CalendarRoundTripAndWeekday) {
  struct Case {
    // Weekday counts from Sunday as 0, so 2002-09-14, a Saturday, is 6. The dates include the leap
    // day of 2000 and the non-leap century years 1900 and 2100.
    int y, m, d, h, mi, s, weekday;
  } cases[] = {
      {1601, 1, 1, 0, 0, 0, 1},     {2002, 9, 14, 8, 0, 0, 6}, {2000, 2, 29, 23, 59, 59, 2},
      {2026, 12, 12, 13, 25, 9, 6}, {1900, 3, 1, 12, 0, 0, 4}, {2100, 12, 31, 1, 2, 3, 5},
  };
  for (const auto& c : cases) {
    const TimeStamp t = At(c.y, c.m, c.d, c.h, c.mi, c.s);
    const CalendarTime f = ToCalendar(t);
    EXPECT_EQ(f.year, c.y);
    EXPECT_EQ(f.month, c.m);
    EXPECT_EQ(f.day, c.d);
    EXPECT_EQ(f.hour, c.h);
    EXPECT_EQ(f.minute, c.mi);
    EXPECT_EQ(f.second, c.s);
    EXPECT_EQ(f.weekday, c.weekday) << c.y << "-" << c.m << "-" << c.d;
  }
  // 1601-01-01 at midnight is tick 0, so the next day starts at one day of ticks.
  EXPECT_EQ(At(1601, 1, 2), kTicksPerDay);
}

TEST(TimeStamp, RejectsImpossibleDates) {
  TimeStamp t = 0;
  CalendarTime f;
  f.year = 2001;
  f.month = 2;
  f.day = 29;
  // 2001 is not a leap year.
  EXPECT_FALSE(FromCalendar(f, &t));
  // A year before 1601 is refused.
  f.year = 1600;
  f.day = 1;
  EXPECT_FALSE(FromCalendar(f, &t));
}

TEST(TimeStamp, WriterPadsToTwoDigits) {
  EXPECT_EQ(FormatTimeStamp(At(2002, 9, 14, 8, 0, 0)), "09/14/2002 08:00:00");
  EXPECT_EQ(FormatTimeStamp(At(2026, 12, 1, 23, 5, 9)), "12/01/2026 23:05:09");
}

// Each accepted text is checked by writing it back, so the expected form shows the corrections
// made.
TEST(TimeStamp, ReaderSeparatorsAndCorrections) {
  struct Case {
    const char* text;
    bool ok;
    const char* written;
  } cases[] = {
      {"09/14/2002 08:00:00", true, "09/14/2002 08:00:00"},
      {"9\\14\\2002:8:5", true, "09/14/2002 08:05:00"},       // any separator, no second
      {"09/14/2002  08:00:61", true, "09/14/2002 08:00:00"},  // second above 60 -> 0
      {"09/14/2002 08", false, ""},                           // minute missing
      {"13/14/2002 08:00:00", false, ""},
      {"02/30/2002 08:00:00", false, ""},
      {"09/14/2002 25:00:00", false, ""},
      {"", false, ""},
      {"garbage", false, ""},
  };
  for (const auto& c : cases) {
    TimeStamp t = 0;
    EXPECT_EQ(ParseTimeStamp(c.text, &t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatTimeStamp(t), c.written) << c.text;
    }
  }
}

TEST(TimeStamp, ClockSeamAndDayHelpers) {
  test::FixedClock clock(At(2020, 5, 6, 7, 8, 9));
  EXPECT_EQ(Now(), At(2020, 5, 6, 7, 8, 9));
  EXPECT_EQ(StartOfDay(Now()), At(2020, 5, 6));
  // TimeOfDay keeps only the ticks since midnight, which read as a time on day zero, 1601-01-01.
  EXPECT_EQ(TimeOfDay(Now()), At(1601, 1, 1, 7, 8, 9));
}

}  // namespace
}  // namespace vlm
