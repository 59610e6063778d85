#include <gtest/gtest.h>

#include <filesystem>

#include "app/health_setup.h"
#include "engine/health_messages.h"
#include "platform/messages.h"
#include "test_support.h"
#include "velmorant_process.h"

namespace vlm {
namespace {

// `velmorant --health`: 0 healthy, 1 degraded, 2 when no instance runs. A
// failing notification comes from the health file the instance reads at
// start, as a restart after three failed runs finds it.
TEST(CommandLineHealth, ExitCodesForNotRunningHealthyAndDegraded) {
  test::Installation app;
  std::string out;
  EXPECT_EQ(app.Run({"--health"}, &out), 2);
  EXPECT_EQ(out, std::string(Message(msg::kHealthNotRunning)) + "\n");
  EXPECT_EQ(app.Run({"--health", "extra"}, &out), 2);

  {
    test::BackgroundInstance instance(app);
    ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
    EXPECT_EQ(app.Run({"--health"}, &out), 0) << out;
    EXPECT_EQ(out, "ok\n");
    ASSERT_EQ(app.Run({"--quit"}, &out), 0) << out;
    EXPECT_EQ(instance.Wait(), 0);
  }

  std::filesystem::create_directories(app.data());
  test::WriteWhole(app.data() + "/health.dat", "id-1\tPrices\t3\t1\t0\t0\tconnection refused\n");
  test::BackgroundInstance instance(app);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  EXPECT_EQ(app.Run({"--health"}, &out), 1) << out;
  EXPECT_EQ(out, FormatMessage(msg::kHealthDegraded, 1, 0, 0) + "\n");
  ASSERT_EQ(app.Run({"--quit"}, &out), 0) << out;
  EXPECT_EQ(instance.Wait(), 0);
}

// Notifications whose run fell while the program was not running are named
// once at start, in the activity log and in one alert of them all.
TEST(HealthAtStart, MissedRunsAreListedOnceAndMarkedOverdue) {
  test::TempDir logs;
  test::FixedClock clock(test::At(2024, 7, 3, 10, 0, 0));
  std::vector<HealthAlert> alerts;
  std::mutex lock;
  HealthSettings settings;
  settings.deliver = [&](const HealthAlert& alert) {
    std::lock_guard<std::mutex> guard(lock);
    alerts.push_back(alert);
  };
  HealthMonitor monitor(settings);
  std::string activity;
  {
    ActivityLog log(RealDisk(), logs.path());
    AlertRecord missed;
    missed.id = "m";
    missed.name = "Prices";
    missed.schedule.start = test::At(2024, 1, 1, 9, 0, 0);
    missed.schedule.end = test::At(2030, 1, 1, 9, 0, 0);
    missed.status.query_time = test::At(2024, 7, 1, 9, 0, 0);
    AlertRecord fresh = missed;
    fresh.id = "f";
    fresh.status.query_time = test::At(2024, 7, 3, 9, 0, 0);
    EXPECT_EQ(ReportMissedAtStart(monitor, log, {missed, fresh}), 1);
    log.Log({}, true);
    activity = test::ReadWhole(ActivityLogPath(logs.path(), Now()));
  }
  EXPECT_NE(activity.find(FormatMessage(msg::kMissedAtStart, "Prices", "m", "07/02/2024 09:00:00")),
            std::string::npos)
      << activity;
  EXPECT_EQ(activity.find("(f)"), std::string::npos) << activity;
  monitor.Drain();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].caption, FormatMessage(msg::kMissedAtStartCaption, 1));
  EXPECT_EQ(monitor.HealthOf("m").state, HealthState::kOverdue);
  EXPECT_EQ(monitor.HealthOf("f").state, HealthState::kHealthy);
}

}  // namespace
}  // namespace vlm
