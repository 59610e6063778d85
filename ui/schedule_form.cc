/*
 * Turns the schedule sheet's form into a ScheduleRecord and draws that form from one.
 * ScheduleFields writes every pattern editor at once, filling the editors that are not the
 * schedule's own from its start. ReadScheduleForm reads back only the chosen editor's fields into
 * a copy of the current schedule, so the field names on both sides must stay the same. Reading
 * checks the date and time inputs, builds the pattern, sets the range, lets ValidateSchedule
 * refuse or warn, and only then works out the end of a counted range.
 */
#include "ui/schedule_form.h"

#include <cstdio>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "ui/html.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

// Values stored in show_type, recording which editor made the schedule; ScheduleFields reads back
// only kShowEveryWeekday and kShowYearly.
constexpr int kShowEveryWeekday = 4;
constexpr int kShowChosenDays = 8;
constexpr int kShowEveryMonths = 16;
constexpr int kShowEveryMonthsRelative = 32;
constexpr int kShowYearly = 128;
// Bits 1 to 5 in the day order of kDayNames, where bit 0 is Sunday, matching the weekly reader's 1
// << day.
constexpr int kWorkdays = 0x3e;  // Monday to Friday
// Upper bound for an End after count, both in the form's input and in ReadScheduleForm.
constexpr int kMaxOccurrences = 999;
// "No end date" ends where a file without an end does.
constexpr TimeStamp kNoEndSpan = 10'950 * kTicksPerDay;

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Shown through Numbered, so the select values run from 1 (Sunday) to 10 (weekend day), and
// ScheduleFields turns a weekday w into w + 1.
constexpr const char* kKindNames[] = {"Sunday", "Monday",   "Tuesday", "Wednesday", "Thursday",
                                      "Friday", "Saturday", "day",     "weekday",   "weekend day"};
constexpr std::pair<int, const char*> kWhich[] = {
    {1, "first"}, {2, "second"}, {4, "third"}, {8, "fourth"}, {16, "last"}};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// An absent field reads as an empty string: the date and time parsers reject it, and an empty
// pattern or range falls through to the daily pattern or to no end date.
std::string Value(const FormValues& form, const std::string& name) {
  const auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// Looks at every value posted under the name, since ticked checkboxes repeat one name.
bool HasValue(const FormValues& form, const std::string& name, const std::string& value) {
  const auto [first, last] = form.equal_range(name);
  for (auto it = first; it != last; ++it) {
    if (it->second == value) return true;
  }
  return false;
}

int Number(const FormValues& form, const std::string& name) { return ReadInt(Value(form, name)); }

// Empty text is not all digits, so a missing part of a date or time fails.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD" as a date input sends it.
bool ParseDate(const std::string& text, CalendarTime* out) {
  // Only the shape is checked here; a value such as month 13 passes and is handed on to
  // FromCalendar.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string_view view(text);
  if (!AllDigits(view.substr(0, 4)) || !AllDigits(view.substr(5, 2)) ||
      !AllDigits(view.substr(8, 2))) {
    return false;
  }
  out->year = ReadInt(view.substr(0, 4));
  out->month = ReadInt(view.substr(5, 2));
  out->day = ReadInt(view.substr(8, 2));
  return true;
}

// "HH:MM" or "HH:MM:SS" as a time input sends it.
bool ParseTime(const std::string& text, CalendarTime* out) {
  const std::string_view view(text);
  // Both lengths share the HH:MM prefix; seconds are checked only in the eight-character form and
  // are 0 otherwise.
  if ((text.size() != 5 && text.size() != 8) || text[2] != ':' || !AllDigits(view.substr(0, 2)) ||
      !AllDigits(view.substr(3, 2))) {
    return false;
  }
  out->hour = ReadInt(view.substr(0, 2));
  out->minute = ReadInt(view.substr(3, 2));
  out->second = 0;
  if (text.size() == 8) {
    if (text[5] != ':' || !AllDigits(view.substr(6, 2))) return false;
    out->second = ReadInt(view.substr(6, 2));
  }
  return true;
}

bool Stamp(const std::string& date, const std::string& time, TimeStamp* out) {
  CalendarTime fields;
  // Date and time fill one CalendarTime, and a stamp results only if both parse and FromCalendar
  // accepts the fields.
  return ParseDate(date, &fields) && ParseTime(time, &fields) && FromCalendar(fields, out);
}

// The day (and time of day) of the count-th occurrence from the start.
TimeStamp LastOccurrence(const ScheduleRecord& schedule, int count) {
  TimeStamp from = schedule.start;
  TimeStamp last = schedule.start;
  // The first search starts at the start itself, and each later one a tick after the previous hit.
  // If the schedule runs out early, the last occurrence found is returned, and a count of 0
  // returns the start.
  for (int i = 0; i < count; ++i) {
    TimeStamp next = 0;
    if (NextOccurrence(schedule, from, &next) != NextAnswer::kFound) break;
    last = next;
    from = next + 1;
  }
  return last;
}

std::string DateValue(TimeStamp stamp) {
  const CalendarTime t = ToCalendar(stamp);
  char text[16];
  // The year is taken modulo 10000 so it fills exactly the four digits of the date input's format.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year % 10000, t.month, t.day);
  return text;
}

std::string TimeValue(TimeStamp stamp) {
  const CalendarTime t = ToCalendar(stamp);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string Checked(bool on) { return on ? " checked" : ""; }

std::string Radio(const char* name, const std::string& value, bool on, const std::string& label) {
  const std::string id = std::string(name) + "-" + value;
  return "<label class=\"choice\" for=\"" + HtmlEscape(id) + "\"><input type=\"radio\" id=\"" +
         HtmlEscape(id) + "\" name=\"" + name + "\" value=\"" + HtmlEscape(value) + "\"" +
         Checked(on) + "> " + HtmlEscape(label) + "</label>";
}

std::string NumberInput(const char* name, int value, const char* label, int min, int max) {
  return "<input type=\"number\" class=\"short\" name=\"" + std::string(name) + "\" value=\"" +
         std::to_string(value) + "\" min=\"" + std::to_string(min) + "\" max=\"" +
         std::to_string(max) + "\" aria-label=\"" + HtmlEscape(label) + "\">";
}

template <typename Options>
std::string Select(const char* name, const char* label, int selected, const Options& options) {
  std::string out =
      "<select name=\"" + std::string(name) + "\" aria-label=\"" + HtmlEscape(label) + "\">";
  for (const auto& [value, text] : options) {
    out += "<option value=\"" + std::to_string(value) + "\"" +
           (value == selected ? " selected" : "") + ">" + HtmlEscape(text) + "</option>";
  }
  return out + "</select>";
}

std::vector<std::pair<int, std::string>> Numbered(const char* const* names, int count) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(i + 1, names[i]);
  return out;
}

}  // namespace

ScheduleCheck ReadScheduleForm(const FormValues& form, const ScheduleRecord& current) {
  ScheduleCheck check;
  ScheduleRecord& s = check.schedule;
  // Starts from the current schedule so that fields the form does not carry keep their values;
  // only the final path sets accepted.
  s = current;

  TimeStamp start = 0;
  TimeStamp end_time = 0;
  // The end time is stamped on the start date only to take its time of day as the window end
  // below.
  if (!Stamp(Value(form, "start_date"), Value(form, "start_time"), &start) ||
      !Stamp(Value(form, "start_date"), Value(form, "end_time"), &end_time)) {
    check.message = Message(msg::kUiBadDateTime);
    return check;
  }
  // A start at midnight sharp reads back shifted by the file reader; keep
  // it as the reader would leave it.
  if (TimeOfDay(start) == 0) start += 5 * kTicksPerMillisecond;
  s.start = start;

  const std::string pattern = Value(form, "pattern");
  // Only the relative patterns set relative_interval; every other pattern leaves it cleared.
  s.relative_interval = 0;
  if (pattern == "weekly") {
    s.type = kScheduleWeekly;
    s.show_type = kShowChosenDays;
    s.frequency = Number(form, "weekly_weeks");
    s.interval = 0;
    for (int day = 0; day < 7; ++day) {
      // Day d sets bit d, with Sunday as 0: ticking Monday and Wednesday gives 2 | 8 = 10.
      if (HasValue(form, "weekly_day", std::to_string(day))) s.interval |= 1 << day;
    }
  } else if (pattern == "monthly" || pattern == "yearly") {
    const bool yearly = pattern == "yearly";
    const std::string prefix = yearly ? "yearly_" : "monthly_";
    const bool relative = Value(form, prefix + "mode") == "relative";
    // Yearly shares the monthly and relative types; only show_type and a frequency of 12 months
    // set it apart.
    s.type = relative ? kScheduleRelative : kScheduleMonthly;
    if (relative) {
      s.relative_interval = Number(form, prefix + "which");
      // The bit from the which select goes to relative_interval, and the day kind (1 to 10) goes
      // to interval.
      s.interval = Number(form, prefix + "kind");
    } else {
      s.interval = Number(form, prefix + "day");
    }
    if (yearly) {
      // Once a year, in the start's month.
      s.show_type = kShowYearly;
      s.frequency = 12;
      CalendarTime fields = ToCalendar(s.start);
      const int month = Number(form, "yearly_month");
      // The chosen month moves the start and clamps the day: a start on the 31st with month 2 in a
      // non-leap year becomes the 28th. A month outside 1 to 12 leaves the start as it is.
      if (month >= 1 && month <= 12) {
        fields.month = month;
        if (fields.day > DaysInMonth(fields.year, month))
          fields.day = DaysInMonth(fields.year, month);
        FromCalendar(fields, &s.start);
      }
    } else {
      s.show_type = relative ? kShowEveryMonthsRelative : kShowEveryMonths;
      s.frequency = Number(form, relative ? "monthly_rel_months" : "monthly_months");
    }
  } else if (Value(form, "daily_mode") == "weekday") {
    s.type = kScheduleWeekly;
    s.show_type = kShowEveryWeekday;
    s.interval = kWorkdays;
    s.frequency = 1;
  } else {
    s.type = kScheduleDaily;
    s.show_type = kScheduleDaily;
    s.interval = Number(form, "daily_days");
    s.frequency = 0;
  }

  // The end input's time of day closes the last day of the open-ended and counted ranges; the date
  // range stamps it onto its own end date.
  const TimeStamp window_end = TimeOfDay(end_time);
  const std::string range = Value(form, "range");
  int count = 0;
  if (range == "date") {
    TimeStamp end = 0;
    if (!Stamp(Value(form, "end_date"), Value(form, "end_time"), &end)) {
      check.message = Message(msg::kUiBadDateTime);
      return check;
    }
    s.recur_amount = 0;
    s.end = end;
  } else {
    // No end date and End after both start with the fixed span; End after is narrowed once the
    // schedule has passed validation.
    s.end = StartOfDay(s.start) + kNoEndSpan + window_end;
    s.recur_amount = -1;
    if (range == "count") {
      count = Number(form, "count");
      s.recur_amount = count;
    }
  }
  s.expire_delete = Value(form, "expire_delete") == "1";

  int warning = 0;
  // A refusal takes precedence over the count check below; a warning is kept and reported only if
  // the schedule is accepted.
  if (const int refusal = ValidateSchedule(s, &warning); refusal != 0) {
    check.message = Message(refusal);
    return check;
  }
  if (range == "count") {
    if (count < 1 || count > kMaxOccurrences) {
      check.message = Message(msg::kUiBadOccurrences);
      return check;
    }
    // The end moves to the day of the count-th occurrence that LastOccurrence finds, at the
    // window's end time; with count 3 that is the third occurrence's day.
    s.end = StartOfDay(LastOccurrence(s, count)) + window_end;
  }
  if (warning != 0) check.message = FormatMessage(warning, s.interval);
  check.accepted = true;
  return check;
}

std::string ScheduleFields(const ScheduleRecord& s) {
  const CalendarTime start = ToCalendar(s.start);
  const bool yearly = s.show_type == kShowYearly;
  std::string pattern = "daily";
  bool weekday_mode = false;
  // Every weekday keeps the daily pattern with the weekday radio; a yearly schedule has a monthly
  // or relative type and is told apart only by show_type.
  if (s.type == kScheduleWeekly && s.show_type == kShowEveryWeekday) {
    weekday_mode = true;
  } else if (s.type == kScheduleWeekly) {
    pattern = "weekly";
  } else if (s.type == kScheduleMonthly || s.type == kScheduleRelative) {
    pattern = yearly ? "yearly" : "monthly";
  }
  const bool relative = s.type == kScheduleRelative;

  // What each editor shows when it is not the schedule's own.
  const int daily_days = s.type == kScheduleDaily ? s.interval : 1;
  // Each editor that is not the schedule's own is filled from the start: a start on a Wednesday
  // (weekday 3) ticks only Wednesday (bit 3) and selects day kind 4, Wednesday in kKindNames'
  // numbering.
  const int weeks = pattern == "weekly" ? s.frequency : 1;
  const int week_days = pattern == "weekly" ? s.interval : 1 << start.weekday;
  // Feeds both the monthly and the yearly day input, so a yearly schedule by date shows its
  // interval in the yearly editor.
  const int day = (s.type == kScheduleMonthly) ? s.interval : start.day;
  const int months = pattern == "monthly" ? s.frequency : 1;
  const int which = relative ? s.relative_interval : 1;
  const int kind = relative ? s.interval : start.weekday + 1;

  std::vector<std::pair<int, std::string>> which_options;
  for (const auto& [value, name] : kWhich) which_options.emplace_back(value, name);
  const auto kinds = Numbered(kKindNames, 10);
  const auto month_names = Numbered(kMonthNames, 12);

  std::string out =
      "<fieldset class=\"pattern\"><legend>Recurrence pattern</legend>"
      "<div class=\"pattern-choices\">";
  for (const char* p : {"daily", "weekly", "monthly", "yearly"}) {
    std::string label = p;
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    out += Radio("pattern", p, pattern == p, label);
  }
  out += "</div>";

  out += "<div class=\"pattern-detail\" data-pattern=\"daily\">" +
         Radio("daily_mode", "every", !weekday_mode, "Every") +
         NumberInput("daily_days", daily_days, "days", 0, 999) + " day(s)<br>" +
         Radio("daily_mode", "weekday", weekday_mode, "Every weekday") + "</div>";

  out += "<div class=\"pattern-detail\" data-pattern=\"weekly\">Recur every " +
         NumberInput("weekly_weeks", weeks, "weeks", 0, 99) + " week(s) on:<div class=\"days\">";
  // Monday first, as the week is counted.
  for (const int d : {1, 2, 3, 4, 5, 6, 0}) {
    // Checkbox values are the bit numbers ReadScheduleForm shifts by, listed Monday first.
    const std::string id = "weekly_day-" + std::to_string(d);
    out += "<label class=\"choice\" for=\"" + id + "\"><input type=\"checkbox\" id=\"" + id +
           "\" name=\"weekly_day\" value=\"" + std::to_string(d) + "\"" +
           Checked((week_days >> d) & 1) + "> " + kDayNames[d] + "</label>";
  }
  out += "</div></div>";

  // The Day radio is on unless this is a relative monthly schedule, so exactly one radio of the
  // pair is checked; both month-count inputs show the same frequency.
  out += "<div class=\"pattern-detail\" data-pattern=\"monthly\">" +
         Radio("monthly_mode", "day", pattern != "monthly" || !relative, "Day") +
         NumberInput("monthly_day", day, "day of the month", 0, 31) + " of every " +
         NumberInput("monthly_months", months, "months", 0, 99) + " month(s)<br>" +
         Radio("monthly_mode", "relative", pattern == "monthly" && relative, "The") +
         Select("monthly_which", "which", which, which_options) +
         Select("monthly_kind", "day kind", kind, kinds) + " of every " +
         NumberInput("monthly_rel_months", months, "months", 0, 99) + " month(s)</div>";

  // The month select shows the start's month, which is where ReadScheduleForm put the chosen
  // month.
  out += "<div class=\"pattern-detail\" data-pattern=\"yearly\">" +
         Radio("yearly_mode", "day", pattern != "yearly" || !relative, "Every") +
         Select("yearly_month", "month", start.month, month_names) +
         NumberInput("yearly_day", day, "day", 0, 31) + "<br>" +
         Radio("yearly_mode", "relative", pattern == "yearly" && relative, "The") +
         Select("yearly_which", "which", which, which_options) +
         Select("yearly_kind", "day kind", kind, kinds) + " of the month above</div>";
  out += "</fieldset>";

  // TimeValue(s.end) shows the window end, which ReadScheduleForm keeps as the end's time of day.
  out +=
      "<fieldset><legend>Time of day</legend>"
      "<label for=\"start_time\">From</label> <input type=\"time\" step=\"1\" "
      "id=\"start_time\" name=\"start_time\" required value=\"" +
      TimeValue(s.start) +
      "\"> "
      "<label for=\"end_time\">to</label> <input type=\"time\" step=\"1\" id=\"end_time\" "
      "name=\"end_time\" required value=\"" +
      TimeValue(s.end) +
      "\">"
      "<p class=\"hint\">Notifications with tests are checked repeatedly in this window; "
      "the others run at its start.</p></fieldset>";

  // The range radio follows recur_amount: below 0 means no end, 0 an end date, and above 0 a
  // count; the count input shows 10 when the schedule has no count.
  out +=
      "<fieldset><legend>Range of recurrence</legend>"
      "<label for=\"start_date\">Start</label> <input type=\"date\" id=\"start_date\" "
      "name=\"start_date\" required value=\"" +
      DateValue(s.start) + "\"><br>" + Radio("range", "none", s.recur_amount < 0, "No end date") +
      "<br>" + Radio("range", "date", s.recur_amount == 0, "End by") +
      " <input type=\"date\" name=\"end_date\" aria-label=\"end date\" value=\"" +
      DateValue(s.end) + "\"><br>" + Radio("range", "count", s.recur_amount > 0, "End after") +
      " " +
      NumberInput("count", s.recur_amount > 0 ? s.recur_amount : 10, "occurrences", 1,
                  kMaxOccurrences) +
      " occurrence(s)<br><label class=\"choice\" for=\"expire_delete\"><input "
      "type=\"checkbox\" id=\"expire_delete\" name=\"expire_delete\" value=\"1\"" +
      Checked(s.expire_delete) +
      "> Delete the notification when its schedule has expired</label></fieldset>";
  return out;
}

}  // namespace vlm
