/*
 * Turns the JSON bodies of API requests into alert records and schedules, and turns a stored
 * schedule back into JSON. ReadScheduleJson rewrites a JSON schedule as the form fields the
 * schedule sheet would submit, then lets ReadScheduleForm judge them, so the API and the window
 * accept the same schedules. ApplyAlertChanges and WebWatchFromJson build their result in a local
 * record. They copy it out only after every field check and the final CheckAlertRecord pass, so on
 * refusal the caller's record is untouched and *refusal holds the status, message id and text. The
 * small readers Whole and Text leave their output alone when a field is absent, and that is how
 * defaults survive.
 */
#include "ui/api_requests.h"

#include <algorithm>
#include <cstdio>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "plugins/url_source.h"
#include "ui/api_messages.h"
#include "ui/property_sheets.h"
#include "ui/publisher_update.h"
#include "ui/schedule_form.h"

namespace vlm {
namespace {

using nlohmann::json;

// The upper bound, in minutes, for both checkFrequency and everyMinutes; 1440 minutes is one day.
constexpr int kMaxCheckMinutes = 1440;
constexpr int kDefaultCheckMinutes = 60;
// These limits count bytes, not characters, because Text compares std::string sizes. A UTF-8 name
// with multibyte characters therefore reaches the limit with fewer characters.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxDescriptionBytes = 4096;

// Fills *refusal with status 422 and the bad-field message worded for this field. It returns false
// so that callers can write `return Refuse(...)`.
bool Refuse(ApiRefusal* refusal, const std::string& field, const char* must_be) {
  *refusal = {422, msg::kApiBadField, FormatMessage(msg::kApiBadField, field.c_str(), must_be)};
  return false;
}

// Like Refuse, but it takes a text already worded elsewhere, such as a message from the record
// check or the schedule check.
bool RefuseWith(ApiRefusal* refusal, const std::string& text) {
  *refusal = {422, msg::kApiBadField, text};
  return false;
}

// The field's whole number within [low, high], or refused; absent keeps `*out`.
bool Whole(const json& body, const char* field, int low, int high, int* out, ApiRefusal* refusal,
           const char* must_be) {
  // An absent field is not an error: the caller's default in *out survives.
  if (!body.contains(field)) return true;
  const json& value = body[field];
  // The range is tested on the long long value, so the cast to int below only sees a number within
  // [low, high]. A float such as 2.0 fails is_number_integer and is refused.
  if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high) {
    return Refuse(refusal, field, must_be);
  }
  *out = static_cast<int>(value.get<long long>());
  return true;
}

bool Text(const json& body, const char* field, size_t limit, std::string* out, ApiRefusal* refusal,
          const char* must_be) {
  // An absent field keeps *out. A present field must be a string of at most `limit` bytes, and an
  // empty string passes here.
  if (!body.contains(field)) return true;
  const json& value = body[field];
  if (!value.is_string() || value.get_ref<const std::string&>().size() > limit) {
    return Refuse(refusal, field, must_be);
  }
  *out = value.get<std::string>();
  return true;
}

bool HasControl(std::string_view text) {
  for (const char c : text) {
    // Bytes below 0x20 and DEL count as control characters. Bytes of 0x80 and above, as in UTF-8
    // sequences, pass because the char is compared as unsigned.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string DateText(TimeStamp stamp) {
  const CalendarTime t = ToCalendar(stamp);
  char text[16];
  // The year is taken modulo 10000 so it stays at four digits and the text fits the 16-byte
  // buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year % 10000, t.month, t.day);
  return text;
}

std::string ClockText(TimeStamp stamp) {
  const CalendarTime t = ToCalendar(stamp);
  char text[16];
  // Seconds are always written, so ScheduleJson's "until" has the HH:MM:SS form that
  // ReadScheduleJson's 8-byte limit admits.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// "YYYY-MM-DDTHH:MM[:SS]" split at the "T".
bool SplitStart(const std::string& text, std::string* date, std::string* time) {
  const size_t t = text.find('T');
  // Text without a "T" has no time of day and is refused by the caller. Only the split is checked
  // here; ReadScheduleForm judges the format of each part. For "T12:00" the date part is empty, so
  // the split fails.
  if (t == std::string::npos) return false;
  *date = text.substr(0, t);
  *time = text.substr(t + 1);
  return !date->empty() && !time->empty();
}

bool ReadName(const json& body, AlertRecord* record, ApiRefusal* refusal) {
  // An absent name keeps record->name, so a PATCH may leave it out. WebWatchFromJson checks that
  // the name is present before calling.
  if (!Text(body, "name", kMaxNameBytes, &record->name, refusal, "a text of 1 to 255 bytes")) {
    return false;
  }
  // This test runs after Text, so when the body has no name it checks the name the record already
  // had.
  if (HasControl(record->name)) return Refuse(refusal, "name", "a text without control characters");
  return Text(body, "description", kMaxDescriptionBytes, &record->description, refusal,
              "a text of at most 4096 bytes");
}

// The main window's checks of a whole record: a name, and a stored file
// that loads whole.
bool CheckRecord(const AlertRecord& record, ApiRefusal* refusal) {
  std::string message;
  // CheckAlertRecord words its own refusal, so its message is passed through unchanged with status
  // 422.
  if (!CheckAlertRecord(record, &message)) return RefuseWith(refusal, message);
  return true;
}

// The property sheets' rule: a publisher that keeps the start date keeps
// its day; its time of day may change.
bool KeptStartDate(const AlertRecord& record, const ScheduleRecord& schedule) {
  // Day numbers come from integer division by kTicksPerDay. Starts at 3*kTicksPerDay+5 and
  // 3*kTicksPerDay+9 share day 3 and pass. Moving the start to day 4 is refused when the publisher
  // keeps the start date.
  return KeptByPublisher(record, kProtectStartDate) &&
         schedule.start / kTicksPerDay != record.schedule.start / kTicksPerDay;
}

}  // namespace

bool ReadFlag(const json& body, const char* field, bool* flag, ApiRefusal* refusal) {
  *flag = false;
  if (!body.contains(field)) return true;
  if (!body[field].is_boolean()) return Refuse(refusal, field, "true or false");
  *flag = body[field].get<bool>();
  return true;
}

bool ReadScheduleJson(const json& value, const ScheduleRecord& current, ScheduleRecord* schedule,
                      ApiRefusal* refusal) {
  if (!value.is_object()) return Refuse(refusal, "schedule", "an object");
  // Unknown keys are refused before anything is read, so a misspelt field is never silently
  // ignored.
  for (const auto& [field, ignored] : value.items()) {
    static const char* const kKnown[] = {"pattern", "every", "days", "day",
                                         "start",   "until", "end",  "count"};
    if (std::find(std::begin(kKnown), std::end(kKnown), field) == std::end(kKnown)) {
      return Refuse(refusal, "schedule." + field, "left out (there is no such field)");
    }
  }
  FormValues form;
  // The start date, start time and window end default to the current schedule. A schedule without
  // an end gets a window that runs to 23:59:59.
  std::string start_date = DateText(current.start);
  std::string start_time = ClockText(current.start);
  std::string until = current.end != 0 ? ClockText(current.end) : "23:59:59";
  if (value.contains("start")) {
    if (!value["start"].is_string() ||
        !SplitStart(value["start"].get<std::string>(), &start_date, &start_time)) {
      return Refuse(refusal, "schedule.start", "a local time \"YYYY-MM-DDTHH:MM:SS\"");
    }
  }
  // Eight bytes is exactly "HH:MM:SS". "HH:MM" also fits, and the form reader decides what the
  // text means.
  if (!Text(value, "until", 8, &until, refusal, "a time of day \"HH:MM:SS\"")) return false;
  form.emplace("start_date", start_date);
  form.emplace("start_time", start_time);
  form.emplace("end_time", until);

  // `every` defaults to 1 and is read for every pattern, even though "weekdays" never uses it.
  int every = 1;
  if (!Whole(value, "every", 1, 999, &every, refusal, "a whole number from 1 to 999")) {
    return false;
  }
  // A missing or non-string pattern becomes empty and falls through to the refusal at the end of
  // the chain.
  const std::string pattern = value.value("pattern", json()).is_string()
                                  ? value["pattern"].get<std::string>()
                                  : std::string();
  if (pattern == "daily") {
    form.emplace("pattern", "daily");
    form.emplace("daily_mode", "every");
    form.emplace("daily_days", std::to_string(every));
  } else if (pattern == "weekdays") {
    form.emplace("pattern", "daily");
    form.emplace("daily_mode", "weekday");
  } else if (pattern == "weekly") {
    form.emplace("pattern", "weekly");
    form.emplace("weekly_weeks", std::to_string(every));
    // value() with a json default gives null when "days" is absent. Null fails is_array and is
    // refused with the same message as a bad day.
    const json days = value.value("days", json());
    if (!days.is_array() || days.empty()) {
      return Refuse(refusal, "schedule.days", "a list of weekdays, 0 (Sunday) to 6");
    }
    for (const json& day : days) {
      if (!day.is_number_integer() || day.get<int>() < 0 || day.get<int>() > 6) {
        return Refuse(refusal, "schedule.days", "a list of weekdays, 0 (Sunday) to 6");
      }
      // Each listed day adds its own weekly_day entry, as the sheet's checkboxes would. For
      // example, [1, 5] yields the two entries "1" and "5".
      form.emplace("weekly_day", std::to_string(day.get<int>()));
    }
  } else if (pattern == "monthly") {
    int day = 1;
    if (!Whole(value, "day", 1, 31, &day, refusal, "a day of the month, 1 to 31")) return false;
    form.emplace("pattern", "monthly");
    form.emplace("monthly_mode", "day");
    form.emplace("monthly_day", std::to_string(day));
    form.emplace("monthly_months", std::to_string(every));
  } else {
    return Refuse(refusal, "schedule.pattern",
                  "\"daily\", \"weekdays\", \"weekly\" or \"monthly\"");
  }
  // "end" and "count" are two ways to finish a recurrence, so giving both is refused rather than
  // letting one silently win.
  if (value.contains("end") && value.contains("count")) {
    return Refuse(refusal, "schedule.end", "left out when \"count\" is given");
  }
  if (value.contains("end")) {
    if (!value["end"].is_string()) return Refuse(refusal, "schedule.end", "a date \"YYYY-MM-DD\"");
    form.emplace("range", "date");
    // The end date text is passed on unchecked; ReadScheduleForm parses it.
    form.emplace("end_date", value["end"].get<std::string>());
  } else if (value.contains("count")) {
    int count = 0;
    if (!Whole(value, "count", 1, 999, &count, refusal, "a whole number from 1 to 999")) {
      return false;
    }
    form.emplace("range", "count");
    form.emplace("count", std::to_string(count));
  } else {
    form.emplace("range", "none");
  }
  // ReadScheduleForm is the final judge, working against `current`. *schedule is written only when
  // it accepts, so on refusal the caller's schedule stays as it was.
  const ScheduleCheck check = ReadScheduleForm(form, current);
  if (!check.accepted) return RefuseWith(refusal, check.message);
  *schedule = check.schedule;
  return true;
}

json ScheduleJson(const ScheduleRecord& s) {
  json out;
  switch (s.type) {
    // A daily schedule keeps its step in interval; weekly and monthly schedules keep it in
    // frequency.
    case kScheduleDaily: out = {{"pattern", "daily"}, {"every", s.interval}}; break;
    case kScheduleWeekly: {
      json days = json::array();
      for (int day = 0; day < 7; ++day) {
        // Bit n of interval marks weekday n, with Sunday as 0. For example, interval 34 has bits 1
        // and 5 set and gives days [1, 5].
        if ((s.interval & (1 << day)) != 0) days.push_back(day);
      }
      out = {{"pattern", "weekly"}, {"every", s.frequency}, {"days", days}};
      break;
    }
    case kScheduleMonthly:
      out = {{"pattern", "monthly"}, {"every", s.frequency}, {"day", s.interval}};
      break;
    // Other types come out as "relative". ReadScheduleJson refuses that pattern, so such a
    // schedule cannot be sent back unchanged.
    default: out = {{"pattern", "relative"}, {"every", s.frequency}}; break;
  }
  out["start"] = DateText(s.start) + "T" + ClockText(s.start);
  if (s.end != 0) out["until"] = ClockText(s.end);
  // An end date is reported only when no count is set. The end still supplies the "until" time in
  // both cases.
  if (s.recur_amount == 0 && s.end != 0) out["end"] = DateText(s.end);
  if (s.recur_amount > 0) out["count"] = s.recur_amount;
  out["text"] = DescribeSchedule(s, false);
  return out;
}

bool ApplyAlertChanges(const json& body, AlertRecord* record, ApiRefusal* refusal) {
  if (!body.is_object()) return Refuse(refusal, "body", "an object");
  // Fields that a PATCH cannot change are refused by name before anything is applied.
  for (const auto& [field, ignored] : body.items()) {
    static const char* const kKnown[] = {"name", "description", "enabled", "schedule",
                                         "checkFrequency"};
    if (std::find(std::begin(kKnown), std::end(kKnown), field) == std::end(kKnown)) {
      return Refuse(refusal, field, "left out (it cannot be changed here)");
    }
  }
  // All changes go to a copy, and *record is replaced only at the end, after every check has
  // passed.
  AlertRecord changed = *record;
  if (!ReadName(body, &changed, refusal)) return false;
  if (body.contains("enabled")) {
    if (!body["enabled"].is_boolean()) return Refuse(refusal, "enabled", "true or false");
    // State 0 means enabled and 1 means disabled, the same encoding that WebWatchFromJson uses.
    changed.status.state = body["enabled"].get<bool>() ? 0 : 1;
  }
  // The value starts from the stored frequency, so an absent checkFrequency keeps it. The range 1
  // to 1440 makes the uint16_t cast below lossless.
  int minutes = changed.query_frequency;
  if (!Whole(body, "checkFrequency", 1, kMaxCheckMinutes, &minutes, refusal,
             "a number of minutes from 1 to 1440")) {
    return false;
  }
  changed.query_frequency = static_cast<std::uint16_t>(minutes);
  if (body.contains("schedule")) {
    ScheduleRecord schedule;
    // The changed record's schedule is passed as `current`, so fields missing from the JSON
    // schedule keep their stored values.
    if (!ReadScheduleJson(body["schedule"], changed.schedule, &schedule, refusal)) return false;
    // A request that moves a protected start day gets 409 rather than 422.
    if (KeptStartDate(changed, schedule)) {
      *refusal = {409, msg::kApiKept, Message(msg::kApiKept)};
      return false;
    }
    changed.schedule = schedule;
  }
  // The whole changed record is checked, so a change that is fine on its own but breaks the record
  // is still refused.
  if (!CheckRecord(changed, refusal)) return false;
  *record = std::move(changed);
  return true;
}

bool WebWatchFromJson(const json& body, const WebUiHost& host, AlertRecord* record,
                      ApiRefusal* refusal) {
  if (!body.is_object()) return Refuse(refusal, "body", "an object");
  AlertRecord r;
  r.id = NewId();
  // Unlike a PATCH, a new watch must carry a name.
  if (!body.contains("name")) return Refuse(refusal, "name", "a text of 1 to 255 bytes");
  if (!ReadName(body, &r, refusal)) return false;

  if (!body.contains("address") || !body["address"].is_string()) {
    return Refuse(refusal, "address", "the address of a web page");
  }
  UrlDialogFields fields;
  fields.url = body["address"].get<std::string>();
  std::string configuration;
  // CheckUrlDialog returns a message id, nonzero when it refuses, and fills `configuration`, which
  // becomes the web-page source's configuration.
  if (const int refused = CheckUrlDialog(fields, &configuration); refused != 0) {
    return RefuseWith(refusal, Message(refused));
  }
  r.information_source = {kWebPageSourceKey, configuration};

  // Without "watch", or with kind "change", the test stays a plain change test. A "watch" that is
  // not an object, or has no string kind, reads as an empty kind and is refused.
  Condition test;
  test.type = kConditionChanged;
  if (body.contains("watch")) {
    const json& watch = body["watch"];
    const std::string kind = watch.is_object() && watch.value("kind", json()).is_string()
                                 ? watch["kind"].get<std::string>()
                                 : std::string();
    if (kind == "contains" || kind == "containsAny") {
      if (!watch.value("text", json()).is_string() || watch["text"].get<std::string>().empty()) {
        return Refuse(refusal, "watch.text", "the text to look for");
      }
      test.type = kind == "contains" ? kConditionKeyword : kConditionAnyKeyword;
      test.value = watch["text"].get<std::string>();
    } else if (kind != "change") {
      return Refuse(refusal, "watch.kind", "\"change\", \"contains\" or \"containsAny\"");
    }
  }
  r.tests = {test};

  int minutes = kDefaultCheckMinutes;
  if (!Whole(body, "everyMinutes", 1, kMaxCheckMinutes, &minutes, refusal,
             "a number of minutes from 1 to 1440")) {
    return false;
  }
  r.query_frequency = static_cast<std::uint16_t>(minutes);

  r.format = {kMessageBuilderKey, ""};
  r.fail_notice_config = {kNoneSenderKey, "none"};
  PluginSlot default_delivery;
  std::string ignored;
  // A stored default delivery that is empty or does not read as a slot falls back to the popup
  // sender, and the read error is dropped.
  const bool has_default = !host.store.default_delivery.empty() &&
                           ReadSlot(host.store.default_delivery, &default_delivery, &ignored);
  r.send = has_default ? default_delivery : PluginSlot{kPopupSenderKey, ""};
  if (body.contains("sender")) {
    const json& sender = body["sender"];
    // Comparing json to a string literal is false for non-strings, so an object goes on to the
    // plugin branch.
    if (sender == "popup") {
      r.send = {kPopupSenderKey, ""};
    } else if (sender == "none") {
      r.send = {kNoneSenderKey, "none"};
    } else if (sender.is_object() && sender.value("plugin", json()).is_string() &&
               sender.value("configuration", json("")).is_string()) {
      r.send = {sender["plugin"].get<std::string>(), sender.value("configuration", "")};
      const auto plugin = host.plugins != nullptr ? host.plugins->Lookup(r.send.key) : nullptr;
      // The plugin is refused when there is no plugin host, when the key is unknown, or when the
      // plugin lacks the send kind bit.
      if (plugin == nullptr || (plugin->kind() & kSendPlugin) == 0) {
        return Refuse(refusal, "sender.plugin", "the key of an installed sender");
      }
    } else if (sender != "default") {
      return Refuse(refusal, "sender",
                    "\"default\", \"popup\", \"none\" or {\"plugin\", \"configuration\"}");
    }
  }

  // Daily, all day: the watch polls every `everyMinutes` from midnight on.
  const TimeStamp today = StartOfDay(Now());
  r.schedule.create_time = Now();
  // The window runs from today's midnight to one second before the next midnight. This all-day
  // default holds unless a given schedule overrides it field by field.
  r.schedule.start = today;
  r.schedule.end = today + kTicksPerDay - kTicksPerSecond;
  // Without a schedule, a plain daily pattern is read, which with `every` 1 and the window above
  // gives a daily, all-day schedule.
  json schedule = body.contains("schedule") ? body["schedule"] : json{{"pattern", "daily"}};
  // r.schedule is both `current` and the output. ReadScheduleJson writes the output only after
  // ReadScheduleForm has accepted.
  if (!ReadScheduleJson(schedule, r.schedule, &r.schedule, refusal)) return false;

  bool enabled = true;
  if (body.contains("enabled")) {
    if (!body["enabled"].is_boolean()) return Refuse(refusal, "enabled", "true or false");
    enabled = body["enabled"].get<bool>();
  }
  r.status.state = enabled ? 0 : 1;
  // This is the last check before *record is set, so on refusal the caller receives no partly
  // built watch.
  if (!CheckRecord(r, refusal)) return false;
  *record = std::move(r);
  return true;
}

}  // namespace vlm
