// The running instance of the real program: single instance, requests from
// other processes, scheduled runs with the example plug-ins, the ordered stop.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/app/velmorant_process.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;
using test::BackgroundInstance;

class RunningInstanceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An instance that was started by a crash restart is no child of ours.
    std::string ignored;
    app_.Run({"--quit"}, &ignored);
  }

  int Run(const std::vector<std::string>& args, std::string* output) {
    return app_.Run(args, output);
  }
  void WritePluginFile() {
    test::WriteWhole(app_.File("plugin.xml"),
                     test::ExampleSourceEntry() + test::ExampleSenderEntry());
  }
  // Imports an example notification; returns its id.
  std::string Import(const std::string& name, const std::string& text, TimeStamp start) {
    const std::string file = work_.File(name + ".vlm");
    test::WriteWhole(file, test::ExampleNotification(name, text, SentPath(), start));
    std::string out;
    EXPECT_EQ(Run({file, "SILENT_MODE_START"}, &out), 0) << out;
    // Followed by what it runs: here the example plug-ins.
    EXPECT_EQ(out.rfind("Success: Saved the alert " + name + ".\n", 0), 0u) << out;
    return test::IdOf(app_, name);
  }
  std::string SentPath() const { return work_.File("sent.txt"); }
  std::string Sent() const { return test::ReadWhole(SentPath()); }
  // Due within the engine's look-ahead, yet in the future for the time it
  // takes to start.
  static TimeStamp DueNow() { return Now() + 4 * kTicksPerSecond; }

  void WriteSettings(const std::string& settings_lines) {
    test::WriteWhole(
        app_.File("registry.ini"),
        "[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]\nuiPort=0\n" + settings_lines);
  }

  test::Installation app_;
  test::TempDir work_;
};

int ThreadCount(pid_t pid) {
  int count = 0;
  DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

TEST_F(RunningInstanceTest, SecondStartAsksTheFirstToShowItselfAndEndsAtOnce) {
  BackgroundInstance first(app_);
  ASSERT_TRUE(first.WaitUntilRunning()) << first.Output();

  std::string out;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({}, &out), 0);
  EXPECT_EQ(out, "Velmorant is already running; it was asked to show itself.\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(first.WaitForOutput("Another start asked Velmorant to show itself."))
      << first.Output();

  // The silent start is turned away the same way; --show asks directly.
  EXPECT_EQ(Run({"SILENT_MODE_START"}, &out), 0) << out;
  EXPECT_EQ(Run({"--show"}, &out), 0) << out;
  EXPECT_TRUE(test::WaitUntil([&] {
    const std::string shown = first.Output();
    size_t count = 0;
    for (size_t at = shown.find("asked Velmorant to show"); at != std::string::npos;
         at = shown.find("asked Velmorant to show", at + 1)) {
      ++count;
    }
    return count == 3;
  })) << first.Output();

  EXPECT_EQ(Run({"--quit"}, &out), 0) << out;
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_NE(first.Output().find("Velmorant stopped."), std::string::npos);
  // Nothing runs any more.
  EXPECT_EQ(Run({"--show"}, &out), 1);
  EXPECT_EQ(out, "velmorant: no instance is running\n");
}

// Plug-ins installed, a notification imported, run and stopped: all through
// the one running instance, which is never restarted.
TEST_F(RunningInstanceTest, InstallImportRunAndQuitGoThroughTheRunningInstance) {
  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();

  test::WriteWhole(work_.File("source.xml"), test::ExampleSourceEntry());
  test::WriteWhole(work_.File("sender.xml"), test::ExampleSenderEntry());
  std::string out;
  ASSERT_EQ(Run({"/install_plugin", work_.File("source.xml")}, &out), 0) << out;
  EXPECT_NE(out.find("Gathers a fixed text or the contents of a file (example)"), std::string::npos)
      << out;
  ASSERT_EQ(Run({"--install-plugin", work_.File("sender.xml")}, &out), 0) << out;

  // Imported while running: scheduled at once, so it runs within seconds.
  const std::string id = Import("Example", "hello from the example", DueNow());
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(test::WaitUntil([&] { return !app_.RunLog(id).empty(); })) << instance.Output();
  EXPECT_EQ(Sent(), "hello from the example\n");

  // Run now by the instance, with the status of its queued job.
  ASSERT_EQ(Run({"--run", id}, &out), 0) << out;
  EXPECT_EQ(out, id + "\tExample\tsent\n");
  EXPECT_EQ(Sent(), "hello from the example\nhello from the example\n");
  EXPECT_EQ(Run({"--run", "no-such-id"}, &out), 1);
  EXPECT_EQ(out.rfind("velmorant: no notification no-such-id", 0), 0u) << out;

  // A reported run's status is on disk before the report.
  EXPECT_EQ(app_.ReadStatus(id).sent_number, 2);
  ASSERT_EQ(Run({"--quit"}, &out), 0) << out;
  const AlertStatus status = app_.ReadStatus(id);
  EXPECT_EQ(status.sent_number, 2);
  EXPECT_NE(status.sent_time, 0);
  EXPECT_EQ(instance.Wait(), 0);
  EXPECT_EQ(instance.Output().find("Velmorant is running"),
            instance.Output().rfind("Velmorant is running"))
      << "started once";
}

TEST_F(RunningInstanceTest, ScheduledRunWithExamplePluginsThenInterrupt) {
  WritePluginFile();
  const std::string id = Import("Scheduled", "scheduled text", DueNow());
  ASSERT_FALSE(id.empty());

  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  EXPECT_NE(instance.Output().find("1 notification(s)"), std::string::npos) << instance.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !app_.RunLog(id).empty(); })) << instance.Output();
  EXPECT_EQ(Sent(), "scheduled text\n");

  instance.Signal(SIGINT);
  EXPECT_EQ(instance.Wait(), 0) << instance.Output();

  const std::string stamp = R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] )";
  const std::string steps = std::regex_replace(app_.RunLog(id), std::regex(stamp), "");
  EXPECT_EQ(steps,
            "Processing the alerter - Scheduled\r\n"
            "-Getting the information-\r\n\r\nInformation was gathered successfully.\r\n\r\n"
            "-Building the alert message-\r\n\r\nAlert information was built successfully.\r\n\r\n"
            "-Sending the alert-\r\n\r\nAlert was sent successfully.\r\n\r\n"
            "Appended the alert to " +
                SentPath() +
                "\r\n"
                "\r\n_________________________\r\n\r\n\r\n");
  // Nothing lost: the status of the rescheduled job reached its file, and
  // the activity buffer its log.
  const AlertStatus status = app_.ReadStatus(id);
  EXPECT_EQ(status.sent_number, 1);
  EXPECT_EQ(status.state, 0);
  EXPECT_GT(status.query_time, Now() - kTicksPerMinute);
  const std::string activity = test::ReadWhole(ActivityLogPath(app_.log(), Now()));
  EXPECT_NE(activity.find("Velmorant started"), std::string::npos) << activity;
  EXPECT_NE(activity.find("Velmorant stopped"), std::string::npos) << activity;
}

TEST_F(RunningInstanceTest, WorkerCountFollowsThreadAmountAndStopsCleanly) {
  struct Case {
    const char* thread_amount;
    int workers;
  } cases[] = {{"0", 5}, {"5000", 5}, {"-3", 5}, {"100", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread_amount);
    WriteSettings(std::string("threadAmount=") + c.thread_amount + "\n");
    BackgroundInstance instance(app_, {"SILENT_MODE_START"});
    ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
    EXPECT_NE(instance.Output().find(", " + std::to_string(c.workers) + " worker(s)."),
              std::string::npos)
        << instance.Output();
    // The workers, the main thread, the signal thread, the one-second timer,
    // the status writer, the status journal's checkpoint, the history
    // recorder, the run watchdog, the health alerts' delivery, the outbox's
    // retries and the writer of the feed of sent alerts.
    EXPECT_TRUE(test::WaitUntil([&] { return ThreadCount(instance.pid()) == c.workers + 10; }))
        << ThreadCount(instance.pid());
    instance.Signal(SIGTERM);
    EXPECT_EQ(instance.Wait(), 0) << instance.Output();
    EXPECT_NE(instance.Output().find("Velmorant stopped."), std::string::npos);
  }
}

TEST_F(RunningInstanceTest, CrashRestartsSilentlyOnceWithExitCodeOne) {
  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  instance.Signal(SIGSEGV);
  EXPECT_EQ(instance.Wait(), 1) << instance.Output();

  // The new instance took over the lock and the socket.
  std::string out;
  EXPECT_TRUE(test::WaitUntil([&] { return Run({"--show"}, &out) == 0; })) << out;
  EXPECT_EQ(Run({"--quit"}, &out), 0) << out;
  EXPECT_EQ(Run({"--show"}, &out), 1) << out;
}

// Under a service manager that restarts the program, the crash ends it with
// exit code 1 and no restart of its own.
TEST_F(RunningInstanceTest, SupervisedCrashLeavesTheRestartToTheManager) {
  app_.SetEnv("VELMORANT_SUPERVISED", "1");
  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  instance.Signal(SIGSEGV);
  EXPECT_EQ(instance.Wait(), 1) << instance.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string out;
  EXPECT_EQ(Run({"--show"}, &out), 1) << out;
}

// The statuses of scheduled runs reach the disk within a second, so a kill
// loses none of them (nor do temporary files of interrupted writes stay).
TEST_F(RunningInstanceTest, KillAfterRunsLosesNoStatus) {
  WritePluginFile();
  std::vector<std::string> ids;
  const TimeStamp due = Now() + 6 * kTicksPerSecond;
  for (int i = 0; i < 8; ++i) ids.push_back(Import("Run " + std::to_string(i), "text", due));
  const std::string leftover = app_.data() + "/alert_x.pts.sts.tmp-0a1b2c3d";
  test::WriteWhole(leftover, "half");
  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        for (const std::string& id : ids) {
          if (app_.RunLog(id).empty()) return false;
        }
        return true;
      },
      20s))
      << instance.Output();
  std::this_thread::sleep_for(1500ms);
  instance.Signal(SIGKILL);
  instance.Wait();
  for (const std::string& id : ids) {
    const AlertStatus status = app_.ReadStatus(id);
    EXPECT_EQ(status.sent_number, 1) << id;
    EXPECT_NE(status.sent_time, 0) << id;
  }
}

// A stored file that cannot be read (another installation's key, cut,
// damaged) is named, and left as it is with its status file.
TEST_F(RunningInstanceTest, UnreadableStoredFilesAreNamedAndKept) {
  const std::string alert = app_.data() + "/alert_{1234}.pts";
  const std::string status = alert + ".sts";
  std::filesystem::create_directories(app_.data());
  test::WriteWhole(alert, std::string(64, '\x5a'));
  test::WriteWhole(status, std::string(16, '\x33'));
  BackgroundInstance instance(app_);
  ASSERT_TRUE(instance.WaitUntilRunning()) << instance.Output();
  EXPECT_NE(instance.Output().find("The stored notification " + alert + " could not be read"),
            std::string::npos)
      << instance.Output();
  std::string out;
  ASSERT_EQ(Run({"--quit"}, &out), 0) << out;
  EXPECT_EQ(instance.Wait(), 0);
  EXPECT_EQ(test::ReadWhole(alert), std::string(64, '\x5a'));
  EXPECT_EQ(test::ReadWhole(status), std::string(16, '\x33'));
  EXPECT_NE(test::ReadWhole(ActivityLogPath(app_.log(), Now())).find(alert), std::string::npos);
}

}  // namespace
}  // namespace vlm
