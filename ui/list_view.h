// What one page of the notification list shows: the rows that match a
// search and a filter, in the order asked for, 100 at a time, with the
// count of all that matched. Pure work on rows in memory (no disk, no
// server), so that the list stays quick with ten thousand notifications.
// A query read from an address never fails: unknown or bad values fall
// back to the defaults (everything, by name, the first page), and a page
// past the end shows the last one.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pipeline.h"
#include "platform/timestamp.h"
#include "usecases/alert_cases.h"

namespace vlm {

inline constexpr size_t kListPageSize = 100;
// The health filter that keeps every row that is not healthy.
inline constexpr std::string_view kUnhealthy = "unhealthy";

// The outcome of a notification's last run, as far as this program knows.
struct LastRun {
  TimeStamp time = 0;  // the run's query time
  RunOutcome outcome = RunOutcome::kNotSent;
  std::string reason;   // first line of why a failed run failed
  int http_status = 0;  // of the last fetch; 0 when not known
};

// One notification as the list sees it. `run` is null when no run was
// seen since the start; `health` and `last_change` are filled by those who
// know them and stay empty (0) until then.
struct ListRow {
  const ListedAlert* alert = nullptr;
  const LastRun* run = nullptr;
  std::string health;
  std::string health_detail;  // why it is not healthy, for the marker's title
  TimeStamp last_change = 0;
};

enum class ListState { kAll, kActive, kDisabled, kDone, kFailed };
enum class ListColumn { kName, kHealth, kState, kLastRun, kLastChange, kNextDue };

struct ListQuery {
  std::string search;  // in the name or the description, case folded
  ListState state = ListState::kAll;
  std::string health;  // empty: any; "unhealthy": any but healthy
  ListColumn sort = ListColumn::kName;
  bool descending = false;
  size_t page = 1;  // from 1
};

// The query of an address's parameters: q, state, health, sort, dir, page.
ListQuery ReadListQuery(const std::multimap<std::string, std::string>& params);
// The parameters that give `query` again ("q=...&sort=..."), defaults left
// out, percent-escaped; empty for the default query.
std::string ListQueryString(const ListQuery& query);

// "active", "disabled", "done" or "failed" (the last run failed, whatever
// the state), as rows are filtered and named.
std::string_view RowState(const ListRow& row);
std::string_view StateName(ListState state);
std::string_view ColumnName(ListColumn column);

struct ListSlice {
  std::vector<ListRow> rows;  // this page's, in order
  size_t matched = 0;         // rows matching the search and filter
  size_t total = 0;           // rows before any search or filter
  size_t page = 1;            // the page shown (the asked one, or the last)
  size_t pages = 1;           // at least 1
};
// Filters, sorts (ties by name, then id, so pages never overlap) and cuts
// out the page of `query`.
ListSlice SelectRows(std::vector<ListRow> rows, const ListQuery& query);

}  // namespace vlm
