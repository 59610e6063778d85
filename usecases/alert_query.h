// One page of the notification list as a caller asks for it: which ones
// (by state and by a text in the name or description), in which order, and
// which slice of them, with how many there are in all. The rules live here
// once, so that the main window, the API and the command line page and
// filter alike. Nothing here reads files: callers hand in the list
// (ListAlerts) and get a page of it back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "usecases/alert_cases.h"

namespace vlm {

enum class StateFilter {
  kAll,
  kEnabled,   // state 0: the engine processes it
  kDisabled,  // any other state (disabled by the user, finished, expired)
};

enum class AlertSortKey {
  kName,     // A-Z case folded, then id
  kNextDue,  // the earliest queued run; unqueued ones last
  kLastRun,  // the last query time; never-run ones first
  kId,
};

struct AlertQuery {
  StateFilter state = StateFilter::kAll;
  // Kept when name or description holds it (ASCII case folded); empty: all.
  std::string text;
  AlertSortKey sort = AlertSortKey::kName;
  bool descending = false;
  size_t offset = 0;
  size_t limit = 0;  // 0: every match from `offset` on
};

struct AlertPage {
  std::vector<ListedAlert> items;
  size_t total = 0;  // matches before the slice
};

// Filters, sorts and slices the list. A sort is stable over the list's
// own order, and ties fall back to the id, so a page never shuffles.
AlertPage QueryAlerts(std::vector<ListedAlert> list, const AlertQuery& query);

// The words callers use for states and sorts ("all", "enabled", "disabled";
// "name", "nextDue", "lastRun", "id", each with a leading "-" for
// descending). False for any other word, leaving the query unchanged.
bool ReadStateFilter(std::string_view word, StateFilter* state);
bool ReadSortOrder(std::string_view word, AlertSortKey* key, bool* descending);

}  // namespace vlm
