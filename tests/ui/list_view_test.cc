/*
 * Tests the list view's pure functions and RunBoard. ReadListQuery turns address parameters into a
 * ListQuery. SelectRows filters, sorts and pages ListRow entries, each pointing to a ListedAlert
 * and optionally to its LastRun. ListQueryString writes a query back as parameters. RunBoard keeps
 * each id's last run and calls its callback when it records one. Rows built by the fixture point
 * into its own members, so they are valid only while the fixture exists.
 */
#include "ui/list_view.h"

#include <gtest/gtest.h>

#include <set>

#include "ui/run_board.h"

namespace vlm {
namespace {

// status.state is 1 for a disabled alert and 0 otherwise. A next_due of 0 means the alert is not
// due.
ListedAlert Alert(std::string id, std::string name, std::string description, bool queued,
                  bool disabled = false, TimeStamp next_due = 0) {
  ListedAlert alert;
  alert.record.id = std::move(id);
  alert.record.name = std::move(name);
  alert.record.description = std::move(description);
  alert.record.status.state = disabled ? 1 : 0;
  alert.queued = queued;
  alert.next_due = next_due;
  return alert;
}

// Five notifications: one failed its last run, one ran fine, one is off,
// one is done; names differ in case to show that order folds it.
class ListViewTest : public ::testing::Test {
 protected:
  ListViewTest() {
    alerts_ = {
        Alert("a", "banana prices", "Fruit shop", true, false, 300),
        Alert("b", "Apple news", "feed of the FRUIT growers", true, false, 100),
        Alert("c", "cherry stock", "", false, true),
        Alert("d", "Date reminder", "birthday", false),
        Alert("e", "apple store", "shop front page", true, false, 200),
    };
    // a's last run failed at 50 and e was sent at 70; b, c and d have no run at all.
    runs_["a"] = {.time = 50, .outcome = RunOutcome::kFailed, .reason = "timed out"};
    runs_["e"] = {.time = 70, .outcome = RunOutcome::kSent, .reason = ""};
  }

  // Each row points into alerts_ and runs_. row.run stays null for an alert that never ran.
  std::vector<ListRow> Rows() const {
    std::vector<ListRow> rows;
    for (const ListedAlert& alert : alerts_) {
      ListRow row;
      row.alert = &alert;
      if (const auto found = runs_.find(alert.record.id); found != runs_.end()) {
        row.run = &found->second;
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string Ids(const ListSlice& slice) {
    std::string ids;
    for (const ListRow& row : slice.rows) ids += row.alert->record.id;
    return ids;
  }

  std::vector<ListedAlert> alerts_;
  std::unordered_map<std::string, LastRun> runs_;
};

TEST_F(ListViewTest, FiltersSearchesAndSortsFromTheAddress) {
  struct Case {
    std::multimap<std::string, std::string> params;
    std::string ids;
    size_t matched;
  };
  // From this data: queued with a failed last run is "failed", queued otherwise is "active", state
  // 1 is "disabled", and d (neither queued nor disabled) is "done". Name order folds case, so
  // "Apple news" < "apple store" < "banana prices" < "cherry stock" < "Date reminder". An unknown
  // state or column is ignored.
  const Case cases[] = {
      {{}, "beacd", 5},  // by name, case folded
      {{{"dir", "desc"}}, "dcaeb", 5},
      {{{"q", "APPLE"}}, "be", 2},
      {{{"q", "fruit"}}, "ba", 2},  // the description counts, case folded
      {{{"q", "shop"}, {"state", "active"}}, "e", 1},
      {{{"q", "nothing like it"}}, "", 0},
      {{{"state", "failed"}}, "a", 1},
      {{{"state", "disabled"}}, "c", 1},
      {{{"state", "done"}}, "d", 1},
      {{{"state", "active"}}, "be", 2},  // the failed one is "failed", not "active"
      {{{"state", "bogus"}}, "beacd", 5},
      {{{"sort", "next-due"}}, "beacd", 5},                   // 100, 200, 300, then not due by name
      {{{"sort", "next-due"}, {"dir", "desc"}}, "cdaeb", 5},  // ties stay A-Z
      {{{"sort", "last-run"}}, "bcdae", 5},                   // never run (0) first, by name
      {{{"sort", "state"}}, "becda", 5},  // active, active, disabled, done, failed
      {{{"sort", "no-such-column"}}, "beacd", 5},
      {{{"health", "ok"}}, "", 0},  // nobody reports health yet
  };
  // matched counts rows left after filtering; total always counts all five.
  for (const Case& c : cases) {
    const ListQuery query = ReadListQuery(c.params);
    const ListSlice slice = SelectRows(Rows(), query);
    std::string params;
    // Builds the parameter list for failure messages.
    for (const auto& [name, value] : c.params) params += name + "=" + value + " ";
    EXPECT_EQ(Ids(slice), c.ids) << params;
    EXPECT_EQ(slice.matched, c.matched) << params;
    EXPECT_EQ(slice.total, 5u) << params;
  }
}

TEST(ListViewPaging, PagesOfOneHundredWithTheTotalAndNoOverlap) {
  std::vector<ListedAlert> alerts;
  // The same name everywhere: only the id keeps pages apart.
  for (int i = 0; i < 250; ++i) alerts.push_back(Alert("id" + std::to_string(i), "same", "", true));
  std::vector<ListRow> rows;
  for (const ListedAlert& alert : alerts) {
    ListRow row;
    row.alert = &alert;
    rows.push_back(row);
  }

  struct Case {
    std::string page;
    size_t shown_page;
    size_t count;
  };
  // 250 rows make 3 pages, the last holding 50. Page 99 is clamped to 3, and an empty, zero,
  // negative or malformed page falls back to 1.
  const Case cases[] = {{"", 1, 100},  {"2", 2, 100},  {"3", 3, 50},  {"99", 3, 50},
                        {"0", 1, 100}, {"-1", 1, 100}, {"2x", 1, 100}};
  for (const Case& c : cases) {
    const ListSlice slice = SelectRows(rows, ReadListQuery({{"page", c.page}}));
    EXPECT_EQ(slice.page, c.shown_page) << c.page;
    EXPECT_EQ(slice.rows.size(), c.count) << c.page;
    EXPECT_EQ(slice.pages, 3u);
    EXPECT_EQ(slice.matched, 250u);
  }
  // Each id appears on exactly one of the three pages, which shows that sorting by an equal name
  // breaks ties the same way every time.
  std::set<std::string> seen;
  for (const char* page : {"1", "2", "3"}) {
    for (const ListRow& row : SelectRows(rows, ReadListQuery({{"page", page}})).rows) {
      EXPECT_TRUE(seen.insert(row.alert->record.id).second) << row.alert->record.id;
    }
  }
  EXPECT_EQ(seen.size(), 250u);
}

TEST(ListViewQuery, TheAddressGivesTheSameQueryBack) {
  ListQuery query;
  query.search = "a&b=c d/é";
  query.state = ListState::kFailed;
  query.health = "failing";
  query.sort = ListColumn::kLastChange;
  query.descending = true;
  query.page = 4;
  const std::string text = ListQueryString(query);
  // Spaces and slashes in the search are percent-encoded, as the round trip below depends on.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('/'), std::string::npos);
  // Decode as a browser would send it back.
  std::multimap<std::string, std::string> params;
  size_t start = 0;
  while (start < text.size()) {
    // find returns npos after the last pair; min turns that into the end of the text.
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string pair = text.substr(start, end - start);
    const size_t equals = pair.find('=');
    std::string value;
    const std::string coded = pair.substr(equals + 1);
    for (size_t i = 0; i < coded.size(); ++i) {
      if (coded[i] == '%') {
        // "%XX" is read as one byte in hex; every other character is copied as is.
        value += static_cast<char>(std::stoi(coded.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        value += coded[i];
      }
    }
    params.emplace(pair.substr(0, equals), value);
    start = end + 1;
  }
  const ListQuery back = ReadListQuery(params);
  EXPECT_EQ(back.search, query.search);
  EXPECT_EQ(back.state, query.state);
  EXPECT_EQ(back.health, query.health);
  EXPECT_EQ(back.sort, query.sort);
  EXPECT_TRUE(back.descending);
  EXPECT_EQ(back.page, 4u);
  // A default query writes no parameters at all.
  EXPECT_EQ(ListQueryString(ListQuery{}), "");
}

TEST(RunBoard, KeepsTheLastRunAndAnnouncesIt) {
  std::vector<std::string> announced;
  // The callback records which ids were announced.
  RunBoard board([&announced](const RunReport& report) { announced.push_back(report.id); });
  RunReport failed;
  failed.id = "x";
  failed.time = 10;
  failed.outcome = RunOutcome::kFailed;
  failed.reason = "HTTP 404 Not Found\r\nsecond line";
  board.RunEnded(failed);
  LastRun run;
  ASSERT_TRUE(board.Find("x", &run));
  EXPECT_EQ(run.outcome, RunOutcome::kFailed);
  // Only the first line of a multi-line reason is kept.
  EXPECT_EQ(run.reason, "HTTP 404 Not Found");

  // A run the send period held back gathered nothing: the failure stays.
  RunReport held = failed;
  held.skipped = true;
  held.outcome = RunOutcome::kNotSent;
  // The skipped run is neither stored nor announced; the final list shows only two announcements
  // for three calls.
  board.RunEnded(held);
  ASSERT_TRUE(board.Find("x", &run));
  EXPECT_EQ(run.outcome, RunOutcome::kFailed);

  RunReport sent;
  sent.id = "x";
  sent.time = 20;
  sent.outcome = RunOutcome::kSent;
  sent.reason = "left over";
  board.RunEnded(sent);
  ASSERT_TRUE(board.Find("x", &run));
  EXPECT_EQ(run.outcome, RunOutcome::kSent);
  // A sent run stores an empty reason even though its report carried one.
  EXPECT_EQ(run.reason, "");
  EXPECT_EQ(run.time, 20);
  EXPECT_EQ(announced, (std::vector<std::string>{"x", "x"}));
  EXPECT_FALSE(board.Find("y", &run));
}

}  // namespace
}  // namespace vlm
