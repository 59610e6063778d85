// The schedule sheet's recurrence editor: its fields read into a schedule
// and checked with the editor's messages, and the fields shown for one.
#pragma once

#include <map>
#include <string>

#include "engine/schedule.h"

namespace vlm {

// Submitted form fields, a name possibly repeated (the weekday boxes).
using FormValues = std::multimap<std::string, std::string>;

struct ScheduleCheck {
  bool accepted = false;
  ScheduleRecord schedule;  // as read, also when refused, so the sheet can show it again
  std::string message;      // the refusal; when accepted, a warning or empty
};

// Reads the editor's fields over `current`, which keeps what the sheet does
// not show (the create time). Occurrence counts give the end date of the
// last occurrence; "no end date" gives the reader's default span.
ScheduleCheck ReadScheduleForm(const FormValues& form, const ScheduleRecord& current);

// The editor's fieldsets (pattern, range, time window) filled from
// `schedule`, for use inside a form.
std::string ScheduleFields(const ScheduleRecord& schedule);

}  // namespace vlm
