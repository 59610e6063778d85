#include "platform/messages.h"

#include <algorithm>
#include <iterator>

namespace vlm {
namespace {

struct Entry {
  int id;
  const char* text;
};

// Sorted by id.
constexpr Entry kMessages[] = {
    {2001, "Success: Saved the alert %s."},
    {2002, "Failed: Alert file is malformed; tag %s has problems."},
    {2003, "Successfully loaded the alerter!"},
    {2004, "Wizard cancelled!"},
    {2005, "File changed!"},
    {2006, "Velmorant"},

    {2101, "Gets processed every %d day(s)"},
    {2102, "Gets processed every weekday"},
    {2103, "Gets processed every %d week(s) on -"},
    {2104, "Gets processed day %d of every %d month(s)"},
    {2105, "Gets processed every %s %d"},
    {2106, "Gets processed the %s %s of every %d month(s)"},
    {2107, "Gets processed the %s %s of %s"},
    {2108, "Invalid recurrence pattern"},
    {2109, " effective %-2.2d/%-2.2d/%d until %-2.2d/%-2.2d/%d"},
    {2110, " effective %-2.2d/%-2.2d/%d"},
    {2111, " effective %-2.2d/%-2.2d/%d until %-2.2d/%-2.2d/%d for %d occurence(s)"},
    {2112, " at %-2.2d:%-2.2d:%-2.2d"},
    {2113, " from %-2.2d:%-2.2d:%-2.2d to %-2.2d:%-2.2d:%-2.2d"},

    {2121, "Invalid day frequency was specified.\n Please change recurrence pattern accordingly."},
    {2122, "End time needs to be later than start time.\nPlease change recurrence pattern accordingly."},
    {2123, "End date needs to be equal to or bigger than start date.\nPlease change recurrence pattern accordingly."},
    {2124, "At least one day needs to be picked for weekly recurrence.\nPlease change recurrence pattern accordingly."},
    {2125, "Invalid recurrence pattern for monthly type.\nPlease change recurrence pattern accordingly."},
    {2126, "Some months have fewer than %d days. For these months the occurence will be ignored."},
    {2127, "Recurrence frequency needs to be bigger than 0.\nPlease change recurrence pattern accordingly."},
    {2128, "Invalid day was specified for yearly type.\nPlease change recurrence pattern accordingly."},
};

constexpr bool IsSorted() {
  for (size_t i = 1; i < std::size(kMessages); ++i) {
    if (kMessages[i - 1].id >= kMessages[i].id) return false;
  }
  return true;
}
static_assert(IsSorted(), "message table must be sorted by id without repeats");

}  // namespace

const char* Message(int id) {
  const auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                                   [](const Entry& e, int key) { return e.id < key; });
  if (it == std::end(kMessages) || it->id != id) return "";
  return it->text;
}

}  // namespace vlm
