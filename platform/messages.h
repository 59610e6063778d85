// The string table: every numbered message of the program, in one place.
// Code uses messages by number (the constants below name the numbers that
// have no number of their own in the product's documentation).
#pragma once

#include <string>

namespace vlm {

// The text of message `id`; an empty text for an unknown id.
const char* Message(int id);

// Formats message `id` with printf arguments. The formats are ours, never
// data, so the unchecked form is safe here.
template <typename... Args>
std::string FormatMessage(int id, Args... args);

namespace msg {
// Importing and loading notifications.
constexpr int kImportSaved = 2001;          // "Success: Saved the alert %s."
constexpr int kImportMalformed = 2002;      // "Failed: Alert file is malformed; tag %s has problems."
constexpr int kImportLoaded = 2003;         // "Successfully loaded the alerter!"
constexpr int kWizardCancelled = 2004;      // "Wizard cancelled!"
constexpr int kFileChanged = 2005;          // "File changed!"
constexpr int kAppCaption = 2006;           // "Velmorant"

// Schedule descriptions.
constexpr int kDescDaily = 2101;
constexpr int kDescEveryWeekday = 2102;
constexpr int kDescWeekly = 2103;
constexpr int kDescMonthly = 2104;
constexpr int kDescYearly = 2105;
constexpr int kDescRelative = 2106;
constexpr int kDescRelativeYearly = 2107;
constexpr int kDescInvalid = 2108;
constexpr int kDescUntil = 2109;
constexpr int kDescEffective = 2110;
constexpr int kDescOccurrences = 2111;
constexpr int kDescAt = 2112;
constexpr int kDescFromTo = 2113;

// Schedule validation.
constexpr int kBadDayFrequency = 2121;
constexpr int kEndTimeBeforeStart = 2122;
constexpr int kEndDateBeforeStart = 2123;
constexpr int kNoWeekday = 2124;
constexpr int kBadMonthly = 2125;
constexpr int kShortMonths = 2126;
constexpr int kBadFrequency = 2127;
constexpr int kBadYearlyDay = 2128;
}  // namespace msg

std::string StrPrintfUnchecked(const char* format, ...);

template <typename... Args>
std::string FormatMessage(int id, Args... args) {
  return StrPrintfUnchecked(Message(id), args...);
}

}  // namespace vlm
