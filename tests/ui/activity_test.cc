// The activity summary: today's activity log and the run log of the day of
// each notification, the end of long files from a whole line on.
#include "engine/activity_log.h"
#include "settings_ui_fixture.h"

namespace vlm::test {
namespace {

using ActivityTest = SettingsUiTest;

TEST_F(ActivityTest, ShowsTodaysLogsAndTheEndOfLongOnesFromAWholeLine) {
  SaveAlert("a1", "Weather");
  SaveAlert("a2", "Quiet one");
  // Longer than the page shows; every entry holds a two-byte character.
  std::string activity;
  int last = 0;
  for (; activity.size() < 300'000; ++last) {
    activity += "[07/03/2030 10:00:00] entry \xC3\xA9 " + std::to_string(last) + "\r\n";
  }
  WriteWhole(ActivityLogPath(folders().log, Now()), activity);
  WriteWhole(RunLogPath(folders().log, "a1", Now()), "[07/03/2030 10:00:01] Rain ahead\r\n");
  WriteWhole(RunLogPath(folders().log, "a1", Now() - kTicksPerDay), "yesterday's run\r\n");

  auto result = Get("/activity");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const std::string& body = result->body;
  EXPECT_TRUE(Contains(body, "Only the end of the file is shown."));
  const std::string pre = "<pre class=\"log\">";
  const size_t at = body.find(pre);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(body.compare(at + pre.size(), 4, "[07/"), 0) << body.substr(at, 80);
  EXPECT_TRUE(Contains(body, "entry \xC3\xA9 " + std::to_string(last - 1) + "\r\n"));
  EXPECT_TRUE(Contains(body, "<summary>Weather</summary>"));
  EXPECT_TRUE(Contains(body, "Rain ahead"));
  EXPECT_FALSE(Contains(body, "yesterday"));
  EXPECT_FALSE(Contains(body, "Quiet one")) << "a notification that did not run today";
}

}  // namespace
}  // namespace vlm::test
