// One page of the notification list: filters, sorts and slices.
#include "usecases/alert_query.h"

#include <gtest/gtest.h>

namespace vlm {
namespace {

// Builds a listed alert: enabled maps to state 0, last_run becomes the query time, and a due of
// zero means the alert is not queued.
ListedAlert Item(const std::string& id, const std::string& name, bool enabled,
                 TimeStamp last_run = 0, TimeStamp due = 0, const std::string& description = {}) {
  ListedAlert item;
  item.record.id = id;
  item.record.name = name;
  item.record.description = description;
  item.record.status.state = enabled ? 0 : 1;
  item.record.status.query_time = last_run;
  item.queued = due != 0;
  item.next_due = due;
  return item;
}

// Default name order, folding case: "Alpha"(a) and "alpha"(d) tie and fall back to id, then
// beta(c), then gamma(b), giving "adcb". By due time: b 100, d 200, c 300, and the unqueued a
// last. By last run: b (never, 0), a 10, d 20, c 30.
std::vector<ListedAlert> Sample() {
  return {Item("c", "beta", true, 30, 300), Item("a", "Alpha", false, 10, 0, "Prices of BETA"),
          Item("b", "gamma", true, 0, 100), Item("d", "alpha", true, 20, 200)};
}

std::string Ids(const AlertPage& page) {
  std::string ids;
  for (const ListedAlert& item : page.items) ids += item.record.id;
  return ids;
}

TEST(AlertQuery, FiltersSortsAndPages) {
  // Each case changes the default query where it says.
  using Change = void (*)(AlertQuery&);
  // The text "BeTa" matches c by its name and a by its description, and the matches keep name
  // order, giving "ac". Offset 1 with limit 2 over "adcb" gives "dc".
  const struct {
    const char* what;
    Change change;
    const char* ids;
    size_t total;
  } cases[] = {
      {"by name, case folded, ties by id", [](AlertQuery&) {}, "adcb", 4},
      {"descending", [](AlertQuery& q) { q.descending = true; }, "bcda", 4},
      {"enabled only", [](AlertQuery& q) { q.state = StateFilter::kEnabled; }, "dcb", 3},
      {"disabled only", [](AlertQuery& q) { q.state = StateFilter::kDisabled; }, "a", 1},
      {"text in name or description", [](AlertQuery& q) { q.text = "BeTa"; }, "ac", 2},
      {"next due, unqueued last", [](AlertQuery& q) { q.sort = AlertSortKey::kNextDue; }, "bdca",
       4},
      {"last run, never first", [](AlertQuery& q) { q.sort = AlertSortKey::kLastRun; }, "badc", 4},
      {"by id", [](AlertQuery& q) { q.sort = AlertSortKey::kId; }, "abcd", 4},
      {"a page", [](AlertQuery& q) { q.offset = 1, q.limit = 2; }, "dc", 4},
      {"a page past the end", [](AlertQuery& q) { q.offset = 9, q.limit = 2; }, "", 4},
      {"the last, short page", [](AlertQuery& q) { q.offset = 3, q.limit = 2; }, "b", 4},
      {"no match", [](AlertQuery& q) { q.text = "zzz"; }, "", 0},
  };
  for (const auto& c : cases) {
    AlertQuery query;
    c.change(query);
    // Total counts every item that passed the filters before the page is cut, so it stays 4 even
    // when the page is empty.
    const AlertPage page = QueryAlerts(Sample(), query);
    EXPECT_EQ(Ids(page), c.ids) << c.what;
    EXPECT_EQ(page.total, c.total) << c.what;
  }
}

TEST(AlertQuery, ReadsTheWordsCallersUse) {
  StateFilter state = StateFilter::kAll;
  EXPECT_TRUE(ReadStateFilter("disabled", &state));
  EXPECT_EQ(state, StateFilter::kDisabled);
  // The match is case-sensitive, and a failed read leaves the earlier value in place.
  EXPECT_FALSE(ReadStateFilter("Disabled", &state));
  EXPECT_EQ(state, StateFilter::kDisabled);
  AlertSortKey key = AlertSortKey::kName;
  bool descending = false;
  // A leading '-' selects descending order.
  EXPECT_TRUE(ReadSortOrder("-lastRun", &key, &descending));
  EXPECT_EQ(key, AlertSortKey::kLastRun);
  EXPECT_TRUE(descending);
  EXPECT_TRUE(ReadSortOrder("nextDue", &key, &descending));
  // Without the '-', descending is reset to false.
  EXPECT_FALSE(descending);
  for (const char* bad : {"", "-", "--name", "size"}) {
    EXPECT_FALSE(ReadSortOrder(bad, &key, &descending)) << bad;
  }
  // None of the failed reads changed the key, so it is still the one set by "nextDue".
  EXPECT_EQ(key, AlertSortKey::kNextDue);
}

}  // namespace
}  // namespace vlm
