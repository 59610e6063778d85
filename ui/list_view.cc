/*
 * Turns the address's parameters into a ListQuery and back, and selects one page of sorted rows
 * from all the rows. ReadListQuery and ListQueryString mirror each other through StateName and
 * ColumnName, and both leave out defaults, so a query survives being written into a link. Unknown
 * or malformed values leave the defaults in place. SelectRows filters by state, health and search,
 * sorts by the chosen column with name and id as tie-breaks, then cuts out the requested page.
 */
#include "ui/list_view.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"
#include "ui/html.h"

namespace vlm {
namespace {

constexpr ListState kStates[] = {ListState::kAll, ListState::kActive, ListState::kDisabled,
                                 ListState::kDone, ListState::kFailed};
constexpr ListColumn kColumns[] = {ListColumn::kName,       ListColumn::kHealth,
                                   ListColumn::kState,      ListColumn::kLastRun,
                                   ListColumn::kLastChange, ListColumn::kNextDue};

// With a repeated name, the first value found is used; a missing name gives an empty string.
std::string Param(const std::multimap<std::string, std::string>& params, const char* name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

// ASCII case folding is what the list's name order uses too.
bool ContainsFolded(std::string_view text, std::string_view folded_needle) {
  // The needle must already be lowercase; a needle longer than the text is rejected before any
  // folding.
  if (folded_needle.size() > text.size()) return false;
  return LowerAscii(text).find(folded_needle) != std::string::npos;
}

TimeStamp LastRunTime(const ListRow& row) {
  return row.run != nullptr ? row.run->time : row.alert->record.status.query_time;
}

// Rows compared on one column; 0 when equal.
int Compare(const ListRow& a, const ListRow& b, ListColumn column) {
  // Needs only operator< on the compared values.
  auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (column) {
    case ListColumn::kName: return 0;  // the tie-break does it, on folded names
    case ListColumn::kHealth: return three_way(a.health, b.health);
    // States compare as their names do: active, disabled, done, failed.
    case ListColumn::kState: return three_way(RowState(a), RowState(b));
    case ListColumn::kLastRun: return three_way(LastRunTime(a), LastRunTime(b));
    case ListColumn::kLastChange: return three_way(a.last_change, b.last_change);
    case ListColumn::kNextDue: {
      // Not due at all sorts after every due time.
      const TimeStamp x = a.alert->next_due == 0 ? INT64_MAX : a.alert->next_due;
      const TimeStamp y = b.alert->next_due == 0 ? INT64_MAX : b.alert->next_due;
      return three_way(x, y);
    }
  }
  return 0;
}

}  // namespace

std::string_view StateName(ListState state) {
  switch (state) {
    case ListState::kAll: return "all";
    case ListState::kActive: return "active";
    case ListState::kDisabled: return "disabled";
    case ListState::kDone: return "done";
    case ListState::kFailed: return "failed";
  }
  return "all";
}

std::string_view ColumnName(ListColumn column) {
  switch (column) {
    case ListColumn::kName: return "name";
    case ListColumn::kHealth: return "health";
    case ListColumn::kState: return "state";
    case ListColumn::kLastRun: return "last-run";
    case ListColumn::kLastChange: return "last-change";
    case ListColumn::kNextDue: return "next-due";
  }
  return "name";
}

// A failed last run takes precedence, so a disabled notification whose last run failed is listed
// as failed.
std::string_view RowState(const ListRow& row) {
  if (row.run != nullptr && row.run->outcome == RunOutcome::kFailed) return "failed";
  if (row.alert->record.status.state != 0) return "disabled";
  return row.alert->queued ? "active" : "done";
}

ListQuery ReadListQuery(const std::multimap<std::string, std::string>& params) {
  ListQuery query;
  query.search = Param(params, "q");
  const std::string state = Param(params, "state");
  // An unknown state name leaves the query's default.
  for (const ListState each : kStates) {
    if (state == StateName(each)) query.state = each;
  }
  query.health = Param(params, "health");
  const std::string sort = Param(params, "sort");
  for (const ListColumn each : kColumns) {
    if (sort == ColumnName(each)) query.sort = each;
  }
  query.descending = Param(params, "dir") == "desc";
  const std::string page = Param(params, "page");
  size_t number = 0;
  // The page must be only digits and at least 1. "2x", "0", "-1", an empty value or an overflowing
  // number all keep the default.
  const auto [end, error] = std::from_chars(page.data(), page.data() + page.size(), number);
  if (error == std::errc() && end == page.data() + page.size() && number >= 1) {
    query.page = number;
  }
  return query;
}

std::string ListQueryString(const ListQuery& query) {
  std::string out;
  auto add = [&out](std::string_view name, std::string_view value) {
    out += out.empty() ? "" : "&";
    // The names are fixed, and only the values are percent-encoded.
    out += std::string(name) + "=" + UrlSegment(value);
  };
  if (!query.search.empty()) add("q", query.search);
  if (query.state != ListState::kAll) add("state", StateName(query.state));
  if (!query.health.empty()) add("health", query.health);
  if (query.sort != ListColumn::kName) add("sort", ColumnName(query.sort));
  if (query.descending) add("dir", "desc");
  if (query.page > 1) add("page", std::to_string(query.page));
  return out;
}

ListSlice SelectRows(std::vector<ListRow> rows, const ListQuery& query) {
  ListSlice slice;
  // `total` counts the rows before filtering, and `matched` counts them after.
  slice.total = rows.size();
  const std::string needle = LowerAscii(query.search);
  std::erase_if(rows, [&](const ListRow& row) {
    if (query.state != ListState::kAll && RowState(row) != StateName(query.state)) return true;
    // The unhealthy filter drops rows whose health is empty or healthy; any other health value
    // must match exactly.
    if (query.health == kUnhealthy) {
      if (row.health.empty() || row.health == "healthy") return true;
    } else if (!query.health.empty() && row.health != query.health) {
      return true;
    }
    // A search matches either the name or the description.
    if (needle.empty()) return false;
    const AlertRecord& record = row.alert->record;
    return !ContainsFolded(record.name, needle) && !ContainsFolded(record.description, needle);
  });
  slice.matched = rows.size();

  // Folded names once per row, not once per comparison.
  struct Keyed {
    std::string name;
    size_t index;
  };
  std::vector<Keyed> order;
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    order.push_back({LowerAscii(rows[i].alert->record.name), i});
  const int sign = query.descending ? -1 : 1;
  // The sign reverses only the chosen column. Name ties run descending only when sorting by name
  // itself; the id gives a strict order for rows that tie on everything else.
  const bool names_down = query.sort == ListColumn::kName && query.descending;
  std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
    const ListRow& x = rows[a.index];
    const ListRow& y = rows[b.index];
    if (const int c = Compare(x, y, query.sort); c != 0) return c * sign < 0;
    if (a.name != b.name) return names_down ? b.name < a.name : a.name < b.name;
    return x.alert->record.id < y.alert->record.id;
  });

  // There is always at least one page; for example 250 rows give 3.
  slice.pages = std::max<size_t>(1, (rows.size() + kListPageSize - 1) / kListPageSize);
  // A page past the end shows the last one, so ?page=9 with 3 pages shows page 3. With no rows,
  // the range is empty.
  slice.page = std::min(query.page, slice.pages);
  const size_t first = (slice.page - 1) * kListPageSize;
  const size_t last = std::min(rows.size(), first + kListPageSize);
  slice.rows.reserve(last - first);
  // The rows are moved out, since `rows` is not used afterwards.
  for (size_t i = first; i < last; ++i) slice.rows.push_back(std::move(rows[order[i].index]));
  return slice;
}

}  // namespace vlm
