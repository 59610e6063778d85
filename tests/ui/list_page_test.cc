// The list page and the Test command over a real server: search and pages
// from the address, a failed run shown with its reason, results reached by
// a redirect that a reload does not run again, and a send forced past the
// tests.
#include "ui/list_page.h"

#include <gtest/gtest.h>

#include "engine/alert_file.h"
#include "plugins/builtin_keys.h"
#include "plugins/file_source.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using test::Contains;

class ListPageTest : public test::WebUiFixture {
 protected:
  // Builds an alert with the "none" source, format and sender. Its schedule runs from a day ago to
  // a year ahead, so the alert is current when the pages run it.
  AlertRecord Record(const std::string& id, const std::string& name) {
    AlertRecord r;
    r.id = id;
    r.name = name;
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kNoneFormatKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.schedule.start = Now() - kTicksPerDay;
    r.schedule.end = Now() + 365 * kTicksPerDay;
    return r;
  }
  // Writes the alert file and also updates the engine. The pages list what the engine holds, and
  // Load reads what is on disk.
  void Save(const AlertRecord& record) {
    std::string error;
    ASSERT_TRUE(SaveAlert(store(), record, dir_.File("data"), &error)) << error;
    engine_->Update(record);
  }
  // Reads the alert back from disk to see what a run wrote into its status.
  AlertRecord Load(const std::string& id) {
    AlertRecord record;
    std::string error;
    EXPECT_TRUE(LoadAlertFile(store(), AlertFilePath(dir_.File("data"), id), {}, &record, &error));
    return record;
  }
  AlertStore store() const {
    AlertStore s;
    s.base_folder = dir_.path();
    s.temp_folder = dir_.File("temp");
    return s;
  }
  // Advances by one character after each hit, so overlapping occurrences are counted too.
  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(ListPageTest, SearchesAndPagesFromTheAddress) {
  // Every tenth index (0, 10, …, 120) gets the kettle description, giving 13 matches out of 130.
  for (int i = 0; i < 130; ++i) {
    AlertRecord r = Record("n" + std::to_string(i), "Watch " + std::to_string(1000 + i));
    if (i % 10 == 0) r.description = "price of a kettle";
    Save(r);
  }
  auto first = Get("/");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  // Pages hold 100 rows: 100 on page 1 and the remaining 30 on page 2.
  EXPECT_EQ(Count(first->body, "<tr tabindex"), 100);
  EXPECT_TRUE(Contains(first->body, "1 to 100 of 130 notifications"));
  EXPECT_TRUE(Contains(first->body, "href=\"/?page=2\""));

  auto second = Get("/?page=2");
  ASSERT_TRUE(second);
  EXPECT_EQ(Count(second->body, "<tr tabindex"), 30);
  EXPECT_TRUE(Contains(second->body, "101 to 130 of 130 notifications"));

  // The search ignores case. Descending name order puts "Watch 1120" before "Watch 1000", and the
  // search text is put back into the box.
  auto kettles = Get("/?q=KETTLE&sort=name&dir=desc");
  ASSERT_TRUE(kettles);
  EXPECT_EQ(Count(kettles->body, "<tr tabindex"), 13);
  EXPECT_LT(kettles->body.find("Watch 1120"), kettles->body.find("Watch 1000"));
  EXPECT_TRUE(Contains(kettles->body, "value=\"KETTLE\""));

  // %3Cb%3E arrives as "<b>", and the search box shows it escaped.
  auto none = Get("/?q=%3Cb%3Enothing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(Contains(none->body, "No notification matches"));
  EXPECT_TRUE(Contains(none->body, "value=\"&lt;b&gt;nothing\""));
}

TEST_F(ListPageTest, AFailedRunShowsFailedWithItsReasonAndTheRunLog) {
  AlertRecord r = Record("f1", "Missing file");
  FileSourceConfig source;
  // The source points at a file that does not exist, so the test run fails.
  source.path = dir_.File("no-such-file.txt");
  r.information_source = {kFileSourceKey, WriteFileSourceConfig(source)};
  Save(r);

  auto ran = Post("/alert/f1/test");
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->status, 303);

  auto row = Get("/alert/f1/row");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->status, 200);
  // rfind with position 0 is a starts-with check: the row address returns a bare table row.
  EXPECT_EQ(row->body.rfind("<tr tabindex", 0), 0u);
  EXPECT_TRUE(Contains(row->body, "state-failed"));
  EXPECT_TRUE(Contains(row->body, "outcome-failed\">failed<"));
  EXPECT_TRUE(Contains(row->body, "<a class=\"reason\" href=\"/alert/f1/log\">"));

  auto failed = Get("/?state=failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(Contains(failed->body, "Missing file"));

  auto log = Get("/alert/f1/log");
  ASSERT_TRUE(log);
  ASSERT_EQ(log->status, 200);
  EXPECT_TRUE(Contains(log->body, "class=\"notice error\""));
  EXPECT_TRUE(Contains(log->body, "<pre class=\"log\">"));

  // Unknown ids get 404 from both the row and the log address.
  EXPECT_EQ(Get("/alert/nobody/row")->status, 404);
  EXPECT_EQ(Get("/alert/nobody/log")->status, 404);
}

TEST_F(ListPageTest, TestResultsComeThroughARedirectThatAReloadDoesNotRunAgain) {
  Save(Record("t1", "Quiet one"));
  auto ran = Post("/alert/t1/test");
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->status, 303);
  const std::string where = ran->get_header_value("Location");
  // The result page lives at a key under /alert/t1/test/, which the POST's redirect names.
  ASSERT_EQ(where.rfind("/alert/t1/test/", 0), 0u) << where;
  // A run sets query_time, so an unchanged value later proves nothing ran again.
  const TimeStamp first_run = Load("t1").status.query_time;
  ASSERT_NE(first_run, 0);

  for (int reload = 0; reload < 2; ++reload) {
    auto shown = Get(where);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_TRUE(Contains(shown->body, "Quiet one"));
  }
  EXPECT_EQ(Load("t1").status.query_time, first_run);

  // Another notification's address, or a key never given, runs nothing.
  Save(Record("t2", "Other"));
  // The key from t1 is replayed under t2; it is rejected, and t2's query_time stays 0 below.
  EXPECT_EQ(Get("/alert/t2" + where.substr(where.find("/test/")))->status, 404);
  auto unknown = Get("/alert/t1/test/not-a-key");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(Contains(unknown->body, "no longer kept"));
  EXPECT_EQ(Load("t2").status.query_time, 0);
}

TEST_F(ListPageTest, SendAnywayPassesTheTestsOnceAndKeepsThem) {
  AlertRecord r = Record("s1", "Held back");
  // The condition asks for words the "none" source does not supply, so a plain test run holds the
  // alert back.
  r.tests = {{kConditionAnyKeyword, "", "words that are not there", "", false}};
  r.duplicate_check = 5;
  Save(r);

  auto held = Post("/alert/s1/test");
  ASSERT_TRUE(held);
  auto held_page = Get(held->get_header_value("Location"));
  ASSERT_TRUE(held_page);
  EXPECT_TRUE(Contains(held_page->body, "Nothing was sent"));
  EXPECT_EQ(Load("s1").status.sent_number, 0);

  // send_anyway skips the tests and the duplicate check for this one run only.
  auto forced = Post("/alert/s1/test", {{"send_anyway", "1"}});
  ASSERT_TRUE(forced);
  ASSERT_EQ(forced->status, 303);
  auto forced_page = Get(forced->get_header_value("Location"));
  ASSERT_TRUE(forced_page);
  EXPECT_TRUE(Contains(forced_page->body, "The alert was sent."));
  EXPECT_TRUE(Contains(forced_page->body, "without the tests and the duplicate check"));

  // The stored alert counts the send but keeps its tests and duplicate check unchanged.
  const AlertRecord after = Load("s1");
  EXPECT_EQ(after.status.sent_number, 1);
  EXPECT_EQ(after.tests, r.tests);
  EXPECT_EQ(after.duplicate_check, 5);
  // The queued job runs the stored notification, tests and all.
  bool queued = false;
  // Searches the engine's queue for s1's job and checks that it carries the stored record.
  for (const Job& job : engine_->QueuedJobs()) {
    if (job.record.id != "s1") continue;
    queued = true;
    EXPECT_EQ(job.record.tests, r.tests);
    EXPECT_EQ(job.record.duplicate_check, 5);
    EXPECT_EQ(job.record.status.sent_number, 1);
  }
  EXPECT_TRUE(queued);
}

}  // namespace
}  // namespace vlm
