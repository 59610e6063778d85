// Desktop notifications against a real bus: a private dbus-daemon of the
// test with a small notification service (notify_service.py) that records
// each Notify call and can answer with an action.
#include "delivery/desktop_notify.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "delivery/peer_process.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "ui/ui_events.h"

namespace vlm {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";

// Polls `done` every 20 ms until it returns true, giving up with false once `limit` has passed;
// `done` is checked before the deadline, so a condition already true returns true at once.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Non-positive pids (the fixture's -1 when a start failed or was skipped) are ignored; otherwise
// SIGTERM is sent and the child is reaped with a blocking waitpid, so no zombie outlives the test.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Records every start request and reports success without starting anything, leaving the process
// and error outputs untouched; the mutex lets the test read the list while the notifier appends to
// it.
class RecordingStarter : public ProcessStarter {
 public:
  bool Start(const StartRequest& request, std::unique_ptr<Process>*, std::string*) override {
    std::lock_guard<std::mutex> guard(mutex);
    requests.push_back(request);
    return true;
  }
  // Returns a copy taken under the lock, so the caller can index it after the lock is released.
  std::vector<StartRequest> Requests() {
    std::lock_guard<std::mutex> guard(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<StartRequest> requests;
};

class DesktopNotifyTest : public ::testing::Test {
 protected:
  // The order matters: the bus daemon is started first and the test waits for its socket file,
  // then the service is started on that address and the test waits until its log says "ready";
  // each failed wait prints the log that explains it.
  void SetUp() override {
    if (::access(kDaemon, X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    // The bus socket lives in this test's own temporary folder, so every test gets a private bus.
    address_ = "unix:path=" + dir_.File("bus");
    daemon_ = test::StartLogged(
        {kDaemon, "--session", "--nofork", "--nopidfile", "--address=" + address_},
        dir_.File("daemon.log"));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(WaitFor([&] { return ::access(dir_.File("bus").c_str(), F_OK) == 0; }))
        << test::ReadWhole(dir_.File("daemon.log"));
    // With --markup the service accepts markup, which the escaping check in the first test depends
    // on.
    service_ =
        test::StartLogged({test::Python(), test::DeliveryScript("notify_service.py"), "--address",
                           address_, "--record", dir_.File("calls.jsonl"), "--markup"},
                          dir_.File("service.log"));
    ASSERT_TRUE(WaitFor([&] {
      return test::ReadWhole(dir_.File("service.log")).find("ready") != std::string::npos;
    })) << test::ReadWhole(dir_.File("service.log"));
  }
  // The notifier is dropped first so it leaves the bus before the service and the daemon are
  // stopped.
  void TearDown() override {
    notifier_.reset();
    Stop(service_);
    Stop(daemon_);
  }

  // A 200 ms snooze keeps the snooze test short; the repost callback may run off the test thread,
  // so it appends under mutex_.
  void StartNotifier() {
    DesktopNotifyOptions options;
    options.bus_address = address_;
    options.processes = &starter_;
    options.snooze = 200ms;
    options.repost = [this](const DesktopAlert& alert) {
      std::lock_guard<std::mutex> guard(mutex_);
      reposted_.push_back(alert);
    };
    notifier_ = std::make_unique<DesktopNotifier>(options);
  }

  // Rereads the service's record file on each call and parses one JSON object per non-empty line;
  // a file not yet written yields an empty list.
  std::vector<Json> Calls() {
    std::vector<Json> calls;
    std::ifstream in(dir_.File("calls.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) calls.push_back(Json::parse(line));
    }
    return calls;
  }
  std::vector<DesktopAlert> Reposted() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reposted_;
  }

  test::TempDir dir_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t service_ = -1;
  RecordingStarter starter_;
  std::mutex mutex_;
  std::vector<DesktopAlert> reposted_;
  std::unique_ptr<DesktopNotifier> notifier_;
};

TEST_F(DesktopNotifyTest, SendsTheAlertWithItsTipTextAndActions) {
  StartNotifier();
  // A close_time of 9 seconds is expected as an expiry of 9000 ms, and each of CR and LF becomes a
  // space, which is why "hot  at" has two spaces.
  notifier_->Notify({"<close_time>9</close_time>", "Disk <full> & hot\r\nat 95%", "http://x/"});
  // With is_tip 0 and is_top_most 1, the 200-character message is expected to be cut to 180
  // characters plus "...", never to expire (0) and to carry urgency 2 instead of 1.
  notifier_->Notify({"<is_tip>0</is_tip><is_top_most>1</is_top_most>", std::string(200, 'w'), ""});
  // Notify returns before the bus call is made, so the test polls the record file until both calls
  // are there.
  ASSERT_TRUE(WaitFor([&] { return Calls().size() == 2; }))
      << test::ReadWhole(dir_.File("service.log"));
  const std::vector<Json> calls = Calls();
  EXPECT_EQ(calls[0]["app"], "Velmorant");
  EXPECT_EQ(calls[0]["summary"], "Alert");
  // The service takes markup, so the alert's own "<" and "&" are escaped.
  EXPECT_EQ(calls[0]["body"], "Disk &lt;full&gt; &amp; hot  at 95%");
  EXPECT_EQ(calls[0]["actions"],
            Json::array({"default", "Open", "open", "Open", "snooze", "Snooze 5 minutes"}));
  EXPECT_EQ(calls[0]["expire"], 9000);
  EXPECT_EQ(calls[0]["hints"]["urgency"], 1);
  // The tip box's cut; an alert window that stays on top stays here too.
  EXPECT_EQ(calls[1]["body"], std::string(180, 'w') + "...");
  EXPECT_EQ(calls[1]["expire"], 0);
  EXPECT_EQ(calls[1]["hints"]["urgency"], 2);
  EXPECT_EQ(notifier_->sent(), 2);
}

TEST_F(DesktopNotifyTest, ActionsOpenTheMainWindowAndSnooze) {
  StartNotifier();
  // The "[invoke:...]" marker in the message picks the action the service answers with.
  notifier_->Notify(
      {"<close_time>5</close_time>", "Meeting [invoke:open]", "http://127.0.0.1:9/#alert-a-1"});
  // The open action runs xdg-open on the alert's link, detached, through the recording starter, so
  // nothing is really launched.
  ASSERT_TRUE(WaitFor([&] { return starter_.Requests().size() == 1; }));
  const StartRequest open = starter_.Requests()[0];
  EXPECT_EQ(open.program, "xdg-open");
  EXPECT_EQ(open.arguments, std::vector<std::string>{"http://127.0.0.1:9/#alert-a-1"});
  EXPECT_TRUE(open.detached);

  // The time is taken before Notify, so the measured gap includes the whole 200 ms snooze.
  const auto snoozed_at = std::chrono::steady_clock::now();
  notifier_->Notify({"<is_tip>0</is_tip>", "Call back [invoke:snooze]", "http://127.0.0.1:9/"});
  ASSERT_TRUE(WaitFor([&] { return Reposted().size() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - snoozed_at, 200ms) << "the snooze time passed first";
  // The reposted alert carries the original configuration and message unchanged.
  EXPECT_EQ(Reposted()[0].configuration, "<is_tip>0</is_tip>");
  EXPECT_EQ(Reposted()[0].message, "Call back [invoke:snooze]");
  EXPECT_EQ(starter_.Requests().size(), 1u) << "snoozing opens nothing";
}

// The running program's event queue hands pop-ups to the desktop unless the
// Preferences turn that off; the setting is read at each pop-up.
TEST_F(DesktopNotifyTest, TheMainWindowQueueFollowsThePreferencesSetting) {
  // The queue finds the session bus as the program does, in the environment.
  struct BusVariable {
    // Saves the variable's old value and restores it, or unsets it if it had none, when the test
    // ends, even after a failed assertion.
    const char* name = "DBUS_SESSION_BUS_ADDRESS";
    const char* old = std::getenv(name);
    std::string kept = old != nullptr ? old : "";
    ~BusVariable() { old != nullptr ? ::setenv(name, kept.c_str(), 1) : ::unsetenv(name); }
  } variable;
  ::setenv(variable.name, address_.c_str(), 1);
  // A fresh registry file has no desktopNotify value, so the first pop-up tests the default, which
  // is to send.
  Registry registry(dir_.File("registry.ini"));
  std::shared_ptr<UiEvents> events = MakeMainWindowEvents(registry);
  std::string error;
  events->PostPopAlert("", "first, no setting yet");
  ASSERT_TRUE(WaitFor([&] { return Calls().size() == 1; }))
      << test::ReadWhole(dir_.File("service.log"));
  // Switching the setting off between posts drops only "second"; "third" is sent again because the
  // value is read at each pop-up.
  ASSERT_TRUE(registry.SetValue(SettingsKey("settings"), "desktopNotify", "0", &error)) << error;
  events->PostPopAlert("", "second, turned off");
  ASSERT_TRUE(registry.SetValue(SettingsKey("settings"), "desktopNotify", "1", &error)) << error;
  events->PostPopAlert("", "third, on again");
  ASSERT_TRUE(WaitFor([&] { return Calls().size() == 2; }));
  // Gives a wrongly sent "second" time to arrive before the exact count of two is checked.
  std::this_thread::sleep_for(200ms);  // a late second call would show now
  const std::vector<Json> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["body"], "first, no setting yet");
  EXPECT_EQ(calls[1]["body"], "third, on again");
  events->Close();
}

TEST(DesktopNotifyNoBusTest, WithoutABusNothingIsSentAndStopIsPrompt) {
  test::TempDir dir;
  DesktopNotifyOptions options;
  // The socket path does not exist, so no bus can be reached.
  options.bus_address = "unix:path=" + dir.File("no-bus");
  DesktopNotifier notifier(options);
  notifier.Notify({"", "nobody listens", ""});
  // Gives the notifier time to make its attempt at the bus before Stop is timed.
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  notifier.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(notifier.sent(), 0);
  // A Notify after Stop must be accepted without sending or failing.
  notifier.Notify({"", "after the stop", ""});  // dropped
}

}  // namespace
}  // namespace vlm
