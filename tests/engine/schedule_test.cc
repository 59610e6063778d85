/*
 * Tests the schedule functions on fixed dates, with no clock needed for most of them. ReadSchedule
 * turns an alert's text into a ScheduleRecord, correcting bad numbers and times as it goes, and
 * WriteSchedule appends the same block back as text. NextOccurrence finds the next run of a record
 * from a given time and answers why when there is none. PollingTime then takes that plain
 * occurrence as an input and picks a later polling slot within the same day, so a caller must call
 * NextOccurrence first. DescribeSchedule and ValidateSchedule read the same record to produce the
 * user's wording and a refusal or warning message id.
 */
#include "engine/schedule.h"

#include <gtest/gtest.h>

#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::At;

// These aliases carry the same codes the text format uses: a weekly record from Make writes as
// schedule_type 8 in ScheduleWrite below.
constexpr int kDaily = kScheduleDaily;
constexpr int kWeekly = kScheduleWeekly;
constexpr int kMonthly = kScheduleMonthly;
constexpr int kRelative = kScheduleRelative;

// Weekday bits, bit 0 Sunday.
constexpr int kSun = 1, kMon = 2, kWed = 8, kSat = 64;
// Under the bit order above, 62 is 2+4+8+16+32, Monday through Friday; DescribeSchedule renders
// this set as "every weekday".
constexpr int kMonToFri = 62;

// Builds a record with only the pattern and range set; every other field keeps its default, so a
// record from here writes no create_time or expire_delete line.
ScheduleRecord Make(int type, int interval, int relative, int frequency, TimeStamp start,
                    TimeStamp end) {
  // In C++20, designated initializers must follow the declaration order of ScheduleRecord's
  // members, so reordering those members stops this from compiling.
  return ScheduleRecord{.type = type,
                        .interval = interval,
                        .relative_interval = relative,
                        .frequency = frequency,
                        .start = start,
                        .end = end};
}

// Occurrences fall at the start's time of day. For example, every 2 days from Tue 1 Jan 08:00 runs
// on the 1st, 3rd and 5th; asked from the 4th at 09:00, the answer is the 5th at 08:00. An
// occurrence equal to the asking time is returned, while one a second earlier is not.
TEST(ScheduleNextOccurrence, PatternsAndAnswers) {
  // Each case's expected time keeps this 08:00, the time of day of the start.
  const TimeStamp jan1 = At(2002, 1, 1, 8);
  // Only the date of this far end matters to the cases that use it; none of them reaches it.
  const TimeStamp far = At(2010, 1, 1, 18);
  const struct Case {
    const char* name;
    ScheduleRecord schedule;
    TimeStamp from;
    NextAnswer answer;
    TimeStamp next;
  } cases[] = {
      // Daily, counted in whole days from the start.
      {"every 2 days, from between", Make(kDaily, 2, 0, 0, jan1, far), At(2002, 1, 4, 9),
       NextAnswer::kFound, At(2002, 1, 5, 8)},
      {"every 2 days, from before start", Make(kDaily, 2, 0, 0, jan1, far), At(2001, 12, 31),
       NextAnswer::kFound, jan1},
      {"from exactly on an occurrence", Make(kDaily, 2, 0, 0, jan1, far), At(2002, 1, 3, 8),
       NextAnswer::kFound, At(2002, 1, 3, 8)},
      {"a second past an occurrence", Make(kDaily, 2, 0, 0, jan1, far), At(2002, 1, 3, 8, 0, 1),
       NextAnswer::kFound, At(2002, 1, 5, 8)},
      {"every day, before the time of day", Make(kDaily, 1, 0, 0, jan1, far),
       At(2002, 3, 1, 7, 59, 59), NextAnswer::kFound, At(2002, 3, 1, 8)},
      {"huge interval leaves the range", Make(kDaily, 2'000'000'000, 0, 0, jan1, INT64_MAX),
       At(2002, 1, 2), NextAnswer::kExpired, 0},

      // The end bounds both the asking time and the found time.
      {"from after the end", Make(kDaily, 1, 0, 0, jan1, At(2002, 2, 1, 18)), At(2002, 2, 2),
       NextAnswer::kExpired, 0},
      {"found after the end", Make(kDaily, 2, 0, 0, jan1, At(2002, 1, 4, 12)), At(2002, 1, 3, 9),
       NextAnswer::kExpired, 0},

      // Answers for patterns that cannot run.
      {"daily interval 0", Make(kDaily, 0, 0, 0, jan1, far), jan1, NextAnswer::kNoRecurrence, 0},
      {"weekly interval 0", Make(kWeekly, 0, 0, 1, jan1, far), jan1, NextAnswer::kNoRecurrence, 0},
      {"weekly frequency 0", Make(kWeekly, kMon, 0, 0, jan1, far), jan1, NextAnswer::kBadFrequency,
       0},
      {"weekly bits beyond Saturday only", Make(kWeekly, 128, 0, 1, jan1, far), jan1,
       NextAnswer::kNoRecurrence, 0},
      {"monthly frequency 0", Make(kMonthly, 5, 0, 0, jan1, far), jan1, NextAnswer::kBadFrequency,
       0},
      {"monthly day 32", Make(kMonthly, 32, 0, 1, jan1, far), jan1, NextAnswer::kNoRecurrence, 0},
      {"relative frequency 0", Make(kRelative, 6, 16, 0, jan1, far), jan1,
       NextAnswer::kBadFrequency, 0},
      {"relative interval 0", Make(kRelative, 6, 0, 1, jan1, far), jan1,
       NextAnswer::kBadRelativeInterval, 0},
      {"relative interval 32", Make(kRelative, 6, 32, 1, jan1, far), jan1,
       NextAnswer::kBadRelativeInterval, 0},
      {"relative day kind 11", Make(kRelative, 11, 1, 1, jan1, far), jan1,
       NextAnswer::kNoRecurrence, 0},
      {"unknown type", Make(64, 1, 0, 0, jan1, far), jan1, NextAnswer::kUnknownType, 0},

      // Weekly: weeks run Monday to Sunday from the start's week (Wed 2 Jan
      // 2002), every 2 weeks; Sunday ends the active week, Monday opens the next.
      {"Sunday closes week 0", Make(kWeekly, kSun | kMon, 0, 2, At(2002, 1, 2, 8), far),
       At(2002, 1, 2, 8), NextAnswer::kFound, At(2002, 1, 6, 8)},
      {"after Sunday, Monday of week 2", Make(kWeekly, kSun | kMon, 0, 2, At(2002, 1, 2, 8), far),
       At(2002, 1, 6, 9), NextAnswer::kFound, At(2002, 1, 14, 8)},
      {"inactive week 1 skipped", Make(kWeekly, kSun | kMon, 0, 2, At(2002, 1, 2, 8), far),
       At(2002, 1, 8), NextAnswer::kFound, At(2002, 1, 14, 8)},
      {"later in active week 2", Make(kWeekly, kSun | kMon, 0, 2, At(2002, 1, 2, 8), far),
       At(2002, 1, 14, 9), NextAnswer::kFound, At(2002, 1, 20, 8)},
      {"every week, same weekday later", Make(kWeekly, kWed, 0, 1, At(2002, 1, 2, 8), far),
       At(2002, 1, 2, 9), NextAnswer::kFound, At(2002, 1, 9, 8)},

      // Monthly on a day number: active months lacking the day are skipped.
      {"day 31 skips February", Make(kMonthly, 31, 0, 1, At(2002, 1, 31, 8), far), At(2002, 2, 1),
       NextAnswer::kFound, At(2002, 3, 31, 8)},
      {"day 31 skips April", Make(kMonthly, 31, 0, 1, At(2002, 1, 31, 8), far), At(2002, 4, 1),
       NextAnswer::kFound, At(2002, 5, 31, 8)},
      {"day 31 every 2 months skips Sep and Nov", Make(kMonthly, 31, 0, 2, At(2002, 7, 31, 8), far),
       At(2002, 8, 1), NextAnswer::kFound, At(2003, 1, 31, 8)},
      {"day 15 every 3 months", Make(kMonthly, 15, 0, 3, At(2002, 1, 15, 8), far),
       At(2002, 1, 15, 9), NextAnswer::kFound, At(2002, 4, 15, 8)},
      {"29 February yearly waits for a leap year",
       Make(kMonthly, 29, 0, 12, At(2001, 2, 1, 8), far), At(2001, 2, 1, 8), NextAnswer::kFound,
       At(2004, 2, 29, 8)},
      {"30 February never, within the end", Make(kMonthly, 30, 0, 12, At(2002, 2, 1, 8), far),
       At(2002, 2, 1, 8), NextAnswer::kExpired, 0},
      {"30 February never, end far away",
       Make(kMonthly, 30, 0, 12, At(2002, 2, 1, 8), At(9000, 1, 1)), At(2002, 2, 1, 8),
       NextAnswer::kNoRecurrence, 0},

      // Monthly on a relative day.
      {"last Friday", Make(kRelative, 6, 16, 1, jan1, far), jan1, NextAnswer::kFound,
       At(2002, 1, 25, 8)},
      {"last Friday of February", Make(kRelative, 6, 16, 1, jan1, far), At(2002, 1, 26),
       NextAnswer::kFound, At(2002, 2, 22, 8)},
      {"last Friday on the 31st", Make(kRelative, 6, 16, 1, jan1, far), At(2002, 5, 1),
       NextAnswer::kFound, At(2002, 5, 31, 8)},
      {"second weekday after a weekend start", Make(kRelative, 9, 2, 1, jan1, far), At(2002, 6, 1),
       NextAnswer::kFound, At(2002, 6, 4, 8)},
      {"first weekend day is the 1st", Make(kRelative, 10, 1, 1, jan1, far), At(2002, 6, 1),
       NextAnswer::kFound, At(2002, 6, 1, 8)},
      {"first weekend day, next month", Make(kRelative, 10, 1, 1, jan1, far), At(2002, 6, 1, 9),
       NextAnswer::kFound, At(2002, 7, 6, 8)},
      {"last day of a leap February", Make(kRelative, 8, 16, 1, jan1, far), At(2004, 2, 1),
       NextAnswer::kFound, At(2004, 2, 29, 8)},
      {"several bits: the lowest counts", Make(kRelative, 8, 2 | 4, 1, jan1, far), At(2002, 3, 1),
       NextAnswer::kFound, At(2002, 3, 2, 8)},
      {"third Monday every 2 months", Make(kRelative, 2, 4, 2, At(2002, 3, 1, 8), far),
       At(2002, 3, 19), NextAnswer::kFound, At(2002, 5, 20, 8)},
  };
  // The "huge interval" case must end as kExpired rather than wrap around, so the day arithmetic
  // has to stay inside the TimeStamp range. A day of February 30 gives kExpired with a 2010 end,
  // but kNoRecurrence with an end in year 9000.
  for (const Case& c : cases) {
    TimeStamp next = 0;
    // The next time is written through the pointer; the test reads it only when the answer is
    // kFound.
    const NextAnswer answer = NextOccurrence(c.schedule, c.from, &next);
    EXPECT_EQ(answer, c.answer) << c.name;
    // Times are compared only when both answers are kFound, so a wrong answer gives one failure
    // rather than two.
    if (answer == NextAnswer::kFound && c.answer == NextAnswer::kFound) {
      // The formatted comparison gives a readable failure; the raw one below also catches
      // differences the text may not show, such as the milliseconds of the next test.
      EXPECT_EQ(FormatTimeStamp(next), FormatTimeStamp(c.next)) << c.name;
      EXPECT_EQ(next, c.next) << c.name;
    }
  }
}

// The start here is midnight plus 5 ms. The 10 June occurrence, at 00:00:00.005, lies after the
// asking time of 00:00:00, so it is found on that same day.
TEST(ScheduleNextOccurrence, KeepsTheStartsMilliseconds) {
  // A midnight start read from a file carries 5 ms; occurrences keep them,
  // so asking from midnight finds that day's occurrence.
  const TimeStamp start = At(2002, 1, 1) + 5 * kTicksPerMillisecond;
  const ScheduleRecord daily = Make(kDaily, 1, 0, 0, start, At(2003, 1, 1));
  TimeStamp next = 0;
  ASSERT_EQ(NextOccurrence(daily, At(2002, 6, 10), &next), NextAnswer::kFound);
  EXPECT_EQ(next, At(2002, 6, 10) + 5 * kTicksPerMillisecond);
}

// Daily from 08:00, window to 18:00, polled every 30 minutes; today is
// Monday 10 June 2002, the engine asked from 10:00:05.
class SchedulePolling : public ::testing::Test {
 protected:
  // input_ holds a pointer to the member schedule_, not a copy, so the reassignments of schedule_
  // in NoPollingCases reach PollingTime. Slots are query_frequency minutes apart: here 30, which
  // gives the 10:30 and 11:30 slots below.
  SchedulePolling() {
    input_.schedule = &schedule_;
    input_.query_frequency = 30;
  }

  // The plain occurrence from `from` is computed first because PollingTime takes it as input; the
  // EXPECT makes a case fail loudly when the schedule has no occurrence to poll after.
  bool Poll(TimeStamp now, TimeStamp from, TimeStamp* at) {
    TimeStamp plain = 0;
    EXPECT_EQ(NextOccurrence(schedule_, from, &plain), NextAnswer::kFound);
    return PollingTime(input_, now, from, plain, at);
  }

  // The end's time of day, 18:00, is where the polling window closes; its date, 1 Jan 2003, bounds
  // the whole schedule.
  ScheduleRecord schedule_ = Make(kDaily, 1, 0, 0, At(2002, 1, 1, 8), At(2003, 1, 1, 18));
  PollingInput input_;
  TimeStamp now_ = At(2002, 6, 10, 10, 10);
  // Five seconds past 10:00 puts the 10:00 slot before `from`, so the first slot after both 10:10
  // and this time is 10:30.
  TimeStamp from_ = At(2002, 6, 10, 10, 0, 5);
  test::FixedClock clock_{At(2002, 6, 10, 10, 10)};
};

// With slots every 30 minutes from 08:00, the slot must lie after both now and from. From 10:00:05
// at 10:10 the slot is 10:30; from 11:00:05 it is 11:30, even though now is still 10:10.
TEST_F(SchedulePolling, NextSlotAfterNowAndFrom) {
  TimeStamp at = 0;
  ASSERT_TRUE(Poll(now_, from_, &at));
  EXPECT_EQ(at, At(2002, 6, 10, 10, 30));
  // The slot must also lie after the engine's from time.
  ASSERT_TRUE(Poll(now_, At(2002, 6, 10, 11, 0, 5), &at));
  EXPECT_EQ(at, At(2002, 6, 10, 11, 30));
}

// A send earlier today stops polling when the only test type is 1. Test types 4, 128 and 256 keep
// polling, and so does a send period of 60. A send at 23:59:59 yesterday and a zero sent time do
// not count as sent today.
TEST_F(SchedulePolling, SentTodayStopsPollingUnlessTestsOrSendPeriodKeepIt) {
  const struct Case {
    const char* name;
    TimeStamp sent;
    std::vector<std::int32_t> tests;
    std::int32_t send_period;
    bool polls;
  } cases[] = {
      {"sent today, change test", At(2002, 6, 10, 9), {1}, 0, false},
      {"sent today, type 4 keeps polling", At(2002, 6, 10, 9), {1, 4}, 0, true},
      {"sent today, type 128 keeps polling", At(2002, 6, 10, 9), {128}, 0, true},
      {"sent today, type 256 keeps polling", At(2002, 6, 10, 9), {256}, 0, true},
      {"sent today, send period allows it", At(2002, 6, 10, 9), {1}, 60, true},
      {"sent yesterday", At(2002, 6, 9, 23, 59, 59), {1}, 0, true},
      {"never sent", 0, {1}, 0, true},
  };
  // Each case sets all three inputs, so nothing carries over from the previous case; schedule and
  // query_frequency stay as the constructor set them.
  for (const Case& c : cases) {
    input_.sent_time = c.sent;
    input_.test_types = c.tests;
    input_.send_period = c.send_period;
    TimeStamp at = 0;
    EXPECT_EQ(Poll(now_, from_, &at), c.polls) << c.name;
  }
}

// At 07:00 the plain occurrence is today's 08:00, so no poll comes before it. A slot exactly at
// 18:00 still polls, but nothing is left after 18:00:01. The weekly-on-Monday schedule has no
// occurrence on Tuesday 11 June, so none is polled. A query_frequency of 0 turns polling off, and
// so does a null schedule pointer, even with a plain time of 0.
TEST_F(SchedulePolling, NoPollingCases) {
  TimeStamp at = 0;
  // Before today's occurrence the plain occurrence is the first of the day.
  EXPECT_FALSE(Poll(At(2002, 6, 10, 7), At(2002, 6, 10), &at));
  // The window closes at the end's time of day; a slot on it still counts.
  ASSERT_TRUE(Poll(At(2002, 6, 10, 17, 45), At(2002, 6, 10, 17, 40, 5), &at));
  EXPECT_EQ(at, At(2002, 6, 10, 18));
  EXPECT_FALSE(Poll(At(2002, 6, 10, 18, 0, 1), At(2002, 6, 10, 18, 0, 1), &at));
  // A day without occurrence: the first one is the plain one.
  schedule_ = Make(kWeekly, kMon, 0, 1, At(2002, 1, 1, 8), At(2003, 1, 1, 18));
  EXPECT_FALSE(Poll(At(2002, 6, 11, 10, 10), At(2002, 6, 11, 10, 0, 5), &at));
  schedule_ = Make(kDaily, 1, 0, 0, At(2002, 1, 1, 8), At(2003, 1, 1, 18));
  input_.query_frequency = 0;
  EXPECT_FALSE(Poll(now_, from_, &at));
  input_.schedule = nullptr;
  EXPECT_FALSE(PollingTime(input_, now_, from_, 0, &at));
}

// ReadSchedule looks only inside this block for the schedule fields, as the end of
// NumberCorrections shows.
std::string Block(const std::string& inside) { return "<schedule>" + inside + "</schedule>"; }

// Without a block the schedule is daily with interval 1, due at once, and ends one year and one
// hour later: 14 Sep 2002 10:20:30 gives 14 Sep 2003 11:20:30. From 29 February 2004 10:00, the
// year lands on 1 March 2005, and the hour makes it 11:00.
TEST(ScheduleRead, WithoutBlockDueFromNowForOneYearAndOneHour) {
  const TimeStamp now = At(2002, 9, 14, 10, 20, 30);
  const ScheduleRecord s = ReadSchedule("<alert_config><name>x</name></alert_config>", false, now);
  EXPECT_EQ(s.type, kDaily);
  EXPECT_EQ(s.show_type, 4);
  EXPECT_EQ(s.interval, 1);
  EXPECT_EQ(s.start, now);
  EXPECT_EQ(s.create_time, now);
  EXPECT_EQ(s.end, At(2003, 9, 14, 11, 20, 30));
  TimeStamp next = 0;
  EXPECT_EQ(NextOccurrence(s, now, &next), NextAnswer::kFound);
  EXPECT_EQ(next, now);

  // 29 February a year later is 1 March.
  EXPECT_EQ(ReadSchedule("", false, At(2004, 2, 29, 10)).end, At(2005, 3, 1, 11));
}

// An unknown type 64 becomes daily with interval 1 and show_type 4, whatever the text gives. A
// missing show_type follows the type, and a given one is kept. An interval of 0 or below becomes
// 1. A relative_interval that is missing stays 0, while 0 or 17 becomes 1 and 16 is kept. A
// frequency that is missing or 0 stays 0, while a negative one becomes 1. A recur_amount of -1 is
// kept.
TEST(ScheduleRead, NumberCorrections) {
  using Field = std::int32_t ScheduleRecord::*;
  const struct Case {
    const char* inside;
    Field field;
    std::int32_t expected;
  } cases[] = {
      {"<schedule_type>64</schedule_type><interval>3</interval><show_type>8</show_type>",
       &ScheduleRecord::type, kDaily},
      {"<schedule_type>64</schedule_type><interval>3</interval>", &ScheduleRecord::interval, 1},
      {"<schedule_type>64</schedule_type><show_type>8</show_type>", &ScheduleRecord::show_type, 4},
      {"<schedule_type>16</schedule_type>", &ScheduleRecord::show_type, 16},
      {"<schedule_type>16</schedule_type><show_type>128</show_type>", &ScheduleRecord::show_type,
       128},
      {"", &ScheduleRecord::interval, 1},
      {"<interval>0</interval>", &ScheduleRecord::interval, 1},
      {"<interval>-3</interval>", &ScheduleRecord::interval, 1},
      {"<interval>5</interval>", &ScheduleRecord::interval, 5},
      {"", &ScheduleRecord::relative_interval, 0},
      {"<relative_interval>0</relative_interval>", &ScheduleRecord::relative_interval, 1},
      {"<relative_interval>17</relative_interval>", &ScheduleRecord::relative_interval, 1},
      {"<relative_interval>16</relative_interval>", &ScheduleRecord::relative_interval, 16},
      {"", &ScheduleRecord::frequency, 0},
      {"<frequency>-2</frequency>", &ScheduleRecord::frequency, 1},
      {"<frequency>0</frequency>", &ScheduleRecord::frequency, 0},
      {"<recur_amount>-1</recur_amount>", &ScheduleRecord::recur_amount, -1},
  };
  for (const Case& c : cases) {
    const ScheduleRecord s = ReadSchedule(Block(c.inside), false, At(2002, 9, 14));
    EXPECT_EQ(s.*c.field, c.expected) << c.inside;
  }
  // Only the schedule block counts.
  const ScheduleRecord s = ReadSchedule("<frequency>7</frequency>" + Block(""), false, 0);
  EXPECT_EQ(s.frequency, 0);
}

// An unreadable start falls back to `now`, and the end then lies a fixed 946,080,000 seconds
// later. That differs from the one year and one hour used when the block is missing.
TEST(ScheduleRead, TimesAndFlags) {
  const TimeStamp now = At(2002, 9, 14, 10, 20, 30);

  ScheduleRecord s = ReadSchedule(Block("<start>garbage</start>"), false, now);
  EXPECT_EQ(s.start, now);
  EXPECT_EQ(s.end, now + TimeStamp{946'080'000} * kTicksPerSecond);
  EXPECT_EQ(s.create_time, now);
  EXPECT_FALSE(s.expire_delete);

  s = ReadSchedule(Block("<start>09/14/2002 00:00:00</start><end>09/14/2003 18:00:00</end>"
                         "<create_time>01/02/2002 03:04:05</create_time>"
                         "<expire_delete>1</expire_delete>"),
                   false, now);
  // The midnight start gains 5 ms, while the 18:00 end is read exactly.
  EXPECT_EQ(s.start, At(2002, 9, 14) + 5 * kTicksPerMillisecond);
  EXPECT_EQ(s.end, At(2003, 9, 14, 18));
  EXPECT_EQ(s.create_time, At(2002, 1, 2, 3, 4, 5));
  EXPECT_TRUE(s.expire_delete);

  // With the second argument true, the text's create_time and expire_delete are not used:
  // create_time is `now` and expire_delete is false.
  s = ReadSchedule(Block("<create_time>01/02/2002 03:04:05</create_time>"
                         "<expire_delete>yes</expire_delete>"),
                   true, now);
  EXPECT_EQ(s.create_time, now);
  EXPECT_FALSE(s.expire_delete);
}

// An expires tag outside the block moves the start to today's date, keeping its 08:00 time, and
// moves the end to today plus that many days at the end's 18:00, so 14 Sep gives 17 Sep 18:00. An
// expires of 0 leaves the end as it was.
TEST(ScheduleRead, ExpiresMovesTheRangeToToday) {
  const TimeStamp now = At(2002, 9, 14, 10, 20, 30);
  const std::string text =
      Block("<start>01/01/2002 08:00:00</start><end>12/31/2002 18:00:00</end>") +
      "<expires>3</expires>";
  const ScheduleRecord s = ReadSchedule(text, false, now);
  EXPECT_EQ(s.start, At(2002, 9, 14, 8));
  EXPECT_EQ(s.end, At(2002, 9, 17, 18));

  EXPECT_EQ(
      ReadSchedule(Block("<end>12/31/2002 18:00:00</end>") + "<expires>0</expires>", false, now)
          .end,
      At(2002, 12, 31, 18));
  // A huge count stays inside the range of a time stamp.
  EXPECT_GT(ReadSchedule(Block("") + "<expires>2147483647</expires>", false, now).end, now);
}

// Tab indentation, CRLF line ends, tag order and the optional trailing lines must all come back
// unchanged.
TEST(ScheduleWrite, ReadWriteRoundTripIsByteForByte) {
  const char* blocks[] = {
      "\t\t<schedule>\r\n"
      "\t\t\t<schedule_type>32</schedule_type>\r\n"
      "\t\t\t<show_type>128</show_type>\r\n"
      "\t\t\t<interval>6</interval>\r\n"
      "\t\t\t<relative_interval>16</relative_interval>\r\n"
      "\t\t\t<frequency>12</frequency>\r\n"
      "\t\t\t<recur_amount>-1</recur_amount>\r\n"
      "\t\t\t<start>09/14/2002 08:00:00</start>\r\n"
      "\t\t\t<end>09/06/2032 18:30:05</end>\r\n"
      "\t\t\t<create_time>09/01/2002 12:00:00</create_time>\r\n"
      "\t\t\t<expire_delete>1</expire_delete>\r\n"
      "\t\t</schedule>\r\n",
      // A midnight start gains 5 ms on reading, which the writer does not show.
      // (A relative interval of 0 would read back as 1.)
      "\t\t<schedule>\r\n"
      "\t\t\t<schedule_type>4</schedule_type>\r\n"
      "\t\t\t<show_type>4</show_type>\r\n"
      "\t\t\t<interval>1</interval>\r\n"
      "\t\t\t<relative_interval>1</relative_interval>\r\n"
      "\t\t\t<frequency>0</frequency>\r\n"
      "\t\t\t<recur_amount>0</recur_amount>\r\n"
      "\t\t\t<start>01/05/2003 00:00:00</start>\r\n"
      "\t\t\t<end>01/05/2004 23:59:59</end>\r\n"
      "\t\t\t<create_time>01/05/2003 00:00:00</create_time>\r\n"
      "\t\t</schedule>\r\n",
  };
  for (const char* block : blocks) {
    // WriteSchedule appends to the string it gets, as the next test shows, so this string starts
    // empty in order to hold only the block.
    std::string written;
    WriteSchedule(ReadSchedule(block, false, At(2010, 1, 1)), &written);
    EXPECT_EQ(written, block);
  }
}

// The output is appended after the existing "x". Make leaves create_time and expire_delete unset,
// so neither line is written.
TEST(ScheduleWrite, CreateTimeAndExpireDeleteOnlyWhenSet) {
  std::string written = "x";
  WriteSchedule(Make(kWeekly, kMon, 0, 2, At(2002, 9, 14, 8), At(2003, 9, 14, 18)), &written);
  EXPECT_EQ(written,
            "x\t\t<schedule>\r\n"
            "\t\t\t<schedule_type>8</schedule_type>\r\n"
            "\t\t\t<show_type>4</show_type>\r\n"
            "\t\t\t<interval>2</interval>\r\n"
            "\t\t\t<relative_interval>0</relative_interval>\r\n"
            "\t\t\t<frequency>2</frequency>\r\n"
            "\t\t\t<recur_amount>0</recur_amount>\r\n"
            "\t\t\t<start>09/14/2002 08:00:00</start>\r\n"
            "\t\t\t<end>09/14/2003 18:00:00</end>\r\n"
            "\t\t</schedule>\r\n");
}

// The range is fixed at 14 Sep 2002 08:00 to 31 Jan 2003 18:30:05, so only the pattern, show_type
// and recur_amount vary between cases.
ScheduleRecord Shown(int type, int interval, int relative, int frequency, int show, int recur) {
  ScheduleRecord s =
      Make(type, interval, relative, frequency, At(2002, 9, 14, 8), At(2003, 1, 31, 18, 30, 5));
  s.show_type = show;
  s.recur_amount = recur;
  return s;
}

// A recur_amount of -1 drops "until". A recur_amount of 0 shows it, and 5 adds "for 5
// occurence(s)". A single_time of true gives "at" the start time, and false gives "from" start
// "to" end time. A yearly show_type names the start's month, so a day of 14 gives "September 14".
TEST(ScheduleDescribe, PatternValidityAndTime) {
  const struct Case {
    ScheduleRecord schedule;
    bool single_time;
    const char* text;
  } cases[] = {
      {Shown(kDaily, 2, 0, 0, 4, 0), false,
       "Gets processed every 2 day(s) effective 09/14/2002 until 01/31/2003"
       " from 08:00:00 to 18:30:05"},
      {Shown(kWeekly, kMonToFri, 0, 1, 4, -1), true,
       "Gets processed every weekday effective 09/14/2002 at 08:00:00"},
      {Shown(kWeekly, kSun | kWed | kSat, 0, 2, 8, 5), true,
       "Gets processed every 2 week(s) on -Sunday Wednesday Saturday -"
       " effective 09/14/2002 until 01/31/2003 for 5 occurence(s) at 08:00:00"},
      {Shown(kMonthly, 31, 0, 1, 16, -1), true,
       "Gets processed day 31 of every 1 month(s) effective 09/14/2002 at 08:00:00"},
      {Shown(kMonthly, 14, 0, 12, 128, -1), true,
       "Gets processed every September 14 effective 09/14/2002 at 08:00:00"},
      {Shown(kRelative, 6, 16, 1, 32, -1), true,
       "Gets processed the last Friday of every 1 month(s) effective 09/14/2002 at 08:00:00"},
      {Shown(kRelative, 10, 2, 3, 16, -1), true,
       "Gets processed the second weekend day of every 3 month(s) effective 09/14/2002"
       " at 08:00:00"},
      {Shown(kRelative, 8, 1, 12, 128, -1), true,
       "Gets processed the first day of September effective 09/14/2002 at 08:00:00"},
      // Patterns outside the table stand alone.
      {Shown(kWeekly, kMon, 0, 1, 16, 0), false, "Invalid recurrence pattern"},
      {Shown(kRelative, 11, 1, 1, 32, 0), false, "Invalid recurrence pattern"},
      {Shown(kRelative, 6, 0, 1, 32, 0), false, "Invalid recurrence pattern"},
      {Shown(kMonthly, 5, 0, 1, 8, 0), false, "Invalid recurrence pattern"},
      {Shown(64, 1, 0, 1, 4, 0), false, "Invalid recurrence pattern"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeSchedule(c.schedule, c.single_time), c.text);
  }
}

// Checks run in a fixed order, and the first refusal is returned. A zero interval is refused
// before the dates. An end whose time of day is at or before the start's is refused, unless the
// end falls on the start's own date. A yearly day is checked against the start's month: 31
// September and 30 February are refused, while 29 February only warns.
TEST(ScheduleValidate, RefusalsAndWarning) {
  auto with = [](ScheduleRecord s, TimeStamp start, TimeStamp end) {
    s.start = start;
    s.end = end;
    return s;
  };
  const TimeStamp feb = At(2002, 2, 1, 8);
  const TimeStamp later = At(2003, 9, 14, 18);
  const struct Case {
    const char* name;
    ScheduleRecord schedule;
    int refusal;
    int warning;
  } cases[] = {
      {"daily accepted", Shown(kDaily, 1, 0, 0, 4, 0), 0, 0},
      {"daily interval 0", Shown(kDaily, 0, 0, 0, 4, 0), msg::kBadDayFrequency, 0},
      {"end time equal to start time",
       with(Shown(kDaily, 1, 0, 0, 4, 0), At(2002, 9, 14, 8), At(2003, 1, 1, 8)),
       msg::kEndTimeBeforeStart, 0},
      {"end time before start time",
       with(Shown(kDaily, 1, 0, 0, 4, 0), At(2002, 9, 14, 8), At(2003, 1, 1, 7)),
       msg::kEndTimeBeforeStart, 0},
      {"end date before start date",
       with(Shown(kDaily, 1, 0, 0, 4, 0), At(2002, 9, 14, 8), At(2002, 9, 13, 18)),
       msg::kEndDateBeforeStart, 0},
      {"end on the start's date",
       with(Shown(kDaily, 1, 0, 0, 4, 0), At(2002, 9, 14, 8), At(2002, 9, 14, 18)), 0, 0},
      {"first failing check wins",
       with(Shown(kDaily, 0, 0, 0, 4, 0), At(2002, 9, 14, 8), At(2002, 9, 13, 7)),
       msg::kBadDayFrequency, 0},
      {"weekly without days", Shown(kWeekly, 0, 0, 1, 8, 0), msg::kNoWeekday, 0},
      {"weekly frequency 0", Shown(kWeekly, kMonToFri, 0, 0, 4, 0), msg::kBadFrequency, 0},
      {"monthly day 0", Shown(kMonthly, 0, 0, 1, 16, 0), msg::kBadMonthly, 0},
      {"monthly day 32", Shown(kMonthly, 32, 0, 1, 16, 0), msg::kBadMonthly, 0},
      {"monthly day 28", Shown(kMonthly, 28, 0, 1, 16, 0), 0, 0},
      {"monthly day 31 warns", Shown(kMonthly, 31, 0, 1, 16, 0), 0, msg::kShortMonths},
      {"monthly frequency 0", Shown(kMonthly, 15, 0, 0, 16, 0), msg::kBadFrequency, 0},
      {"yearly 31 September", Shown(kMonthly, 31, 0, 12, 128, 0), msg::kBadYearlyDay, 0},
      {"yearly 30 September", Shown(kMonthly, 30, 0, 12, 128, 0), 0, 0},
      {"yearly 29 February warns", with(Shown(kMonthly, 29, 0, 12, 128, 0), feb, later), 0,
       msg::kShortMonths},
      {"yearly 30 February", with(Shown(kMonthly, 30, 0, 12, 128, 0), feb, later),
       msg::kBadYearlyDay, 0},
      {"relative accepted", Shown(kRelative, 9, 2, 1, 32, 0), 0, 0},
      {"relative day kind 11", Shown(kRelative, 11, 1, 1, 32, 0), msg::kBadMonthly, 0},
      {"relative which 0", Shown(kRelative, 6, 0, 1, 32, 0), msg::kBadMonthly, 0},
      {"relative which 32", Shown(kRelative, 6, 32, 1, 32, 0), msg::kBadMonthly, 0},
      {"relative frequency 0", Shown(kRelative, 6, 16, 0, 32, 0), msg::kBadFrequency, 0},
      {"unknown type", Shown(64, 1, 0, 1, 4, 0), msg::kDescInvalid, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that ValidateSchedule always writes the warning, even when the warning
    // is 0.
    int warning = -1;
    EXPECT_EQ(ValidateSchedule(c.schedule, &warning), c.refusal) << c.name;
    EXPECT_EQ(warning, c.warning) << c.name;
  }
}

}  // namespace
}  // namespace vlm
