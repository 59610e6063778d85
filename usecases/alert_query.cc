/*
 * Filters, sorts and slices a list of notifications held in memory into one page, and reads the
 * words callers use to pick a state and a sort. QueryAlerts first drops the items Matches refuses,
 * then sorts an array of indexes rather than the items, and last moves only the items of the
 * requested slice into the page, so total counts every match while items holds at most limit of
 * them.
 */
#include "usecases/alert_query.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "platform/text.h"

namespace vlm {
namespace {

bool Matches(const ListedAlert& item, const AlertQuery& query, const std::string& folded_text) {
  const bool enabled = item.record.status.state == 0;
  if (query.state == StateFilter::kEnabled && !enabled) return false;
  if (query.state == StateFilter::kDisabled && enabled) return false;
  // The text arrives folded once by the caller; an empty one keeps every item the state filter let
  // through.
  if (folded_text.empty()) return true;
  return LowerAscii(item.record.name).find(folded_text) != std::string::npos ||
         LowerAscii(item.record.description).find(folded_text) != std::string::npos;
}

// Unqueued notifications have no due time; they sort after every queued one.
TimeStamp DueKey(const ListedAlert& item) {
  return item.queued ? item.next_due : std::numeric_limits<TimeStamp>::max();
}

}  // namespace

AlertPage QueryAlerts(std::vector<ListedAlert> list, const AlertQuery& query) {
  const std::string folded_text = LowerAscii(query.text);
  std::erase_if(list, [&](const ListedAlert& item) { return !Matches(item, query, folded_text); });

  // The folded names are worked out once, not in every comparison.
  std::vector<std::string> folded_names;
  // Only the name sort needs them, so the other keys leave folded_names empty.
  if (query.sort == AlertSortKey::kName) {
    folded_names.reserve(list.size());
    for (const ListedAlert& item : list) folded_names.push_back(LowerAscii(item.record.name));
  }
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&](size_t a, size_t b) {
    const AlertRecord& ra = list[a].record;
    const AlertRecord& rb = list[b].record;
    switch (query.sort) {
      case AlertSortKey::kName:
        // Each key but the id itself ends in the id, so two items compare equal only when their
        // ids match.
        return std::tie(folded_names[a], ra.id) < std::tie(folded_names[b], rb.id);
      case AlertSortKey::kNextDue:
        return std::make_tuple(DueKey(list[a]), std::cref(ra.id)) <
               std::make_tuple(DueKey(list[b]), std::cref(rb.id));
      case AlertSortKey::kLastRun:
        return std::tie(ra.status.query_time, ra.id) < std::tie(rb.status.query_time, rb.id);
      case AlertSortKey::kId: return ra.id < rb.id;
    }
    return false;
  };
  // Descending swaps the arguments, which reverses the id tie-break too; items that still compare
  // equal keep their list order either way, as the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return query.descending ? before(b, a) : before(a, b);
  });

  AlertPage page;
  page.total = list.size();
  // Example: 25 matches with offset 20 and limit 10 give items 20 to 24 and total 25; offset 30
  // clamps first to 25 and gives an empty page. Taking min(limit, size - first) keeps a huge limit
  // from overflowing first + limit.
  const size_t first = std::min(query.offset, list.size());
  const size_t last =
      query.limit == 0 ? list.size() : first + std::min(query.limit, list.size() - first);
  page.items.reserve(last - first);
  // Items are moved out of the list by sorted index; the list is this call's own copy and is not
  // read again.
  for (size_t i = first; i < last; ++i) page.items.push_back(std::move(list[order[i]]));
  return page;
}

bool ReadStateFilter(std::string_view word, StateFilter* state) {
  if (word == "all") {
    *state = StateFilter::kAll;
  } else if (word == "enabled") {
    *state = StateFilter::kEnabled;
  } else if (word == "disabled") {
    *state = StateFilter::kDisabled;
  } else {
    return false;
  }
  return true;
}

bool ReadSortOrder(std::string_view word, AlertSortKey* key, bool* descending) {
  // A lone "-" leaves an empty word, which no key matches, so it is refused.
  const bool down = !word.empty() && word.front() == '-';
  if (down) word.remove_prefix(1);
  AlertSortKey read;
  if (word == "name") {
    read = AlertSortKey::kName;
  } else if (word == "nextDue") {
    read = AlertSortKey::kNextDue;
  } else if (word == "lastRun") {
    read = AlertSortKey::kLastRun;
  } else if (word == "id") {
    read = AlertSortKey::kId;
  } else {
    return false;
  }
  *key = read;
  *descending = down;
  return true;
}

}  // namespace vlm
