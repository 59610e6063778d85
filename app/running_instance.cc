#include "app/running_instance.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app_messages.h"
#include "app/commands.h"
#include "app/health_setup.h"
#include "app/history_command.h"
#include "app/instance_tasks.h"
#include "app/show_window.h"
#include "engine/alert_file.h"
#include "engine/engine.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/recovery.h"
#include "platform/text.h"
#include "ui/setup_messages.h"
#include "ui/ui_events.h"
#include "ui/web_server.h"
#include "usecases/sent_feed.h"

namespace vlm {
namespace {

// How long the ordered stop after a worker's crash may take before the
// restart happens regardless.
constexpr auto kCrashStopLimit = std::chrono::seconds(10);
// How often the queue is searched for jobs left waiting past their time.
constexpr auto kOverdueCheck = std::chrono::minutes(1);
// The second start only hands "show" over; it does not wait for the answer.
constexpr int kShowTimeoutMs = 1000;

// What ends the main loop.
struct StopRequest {
  std::atomic<bool> quit{false};
  std::atomic<bool> crashed{false};
};

void PrintLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// An import with a configuration wizard waits in the main window, whose
// address the one who imported it gets.
bool HandToWindow(ImportInbox& inbox, const std::string& text, const std::string& path,
                  std::string* out) {
  const std::string address = inbox.Address();
  if (address.empty()) {
    *out += Message(msg::kWizardNeedsWindow) + std::string("\n");
    return false;
  }
  inbox.Add(text, path);
  *out += FormatMessage(msg::kWizardHandedToWindow, path.c_str(), address.c_str()) + "\n";
  return true;
}

std::string Handle(Startup& startup, Engine& engine, ImportInbox& inbox, const std::string& request,
                   StopRequest* stop, const HealthMonitor* health) {
  std::string out;
  if (request == "health" && health != nullptr) return HealthAnswer(*health);
  if (request == "show") {
    // The main window comes forward once it exists; until then the instance
    // says so on its terminal.
    PrintLine(Message(msg::kAskedToShow));
    return EncodeAnswer(0, ShowAnswer(inbox.Address()));
  }
  if (request == "quit") {
    stop->quit.store(true);
    return EncodeAnswer(0, "");
  }
  if (request == "reload-plugins") {
    startup.plugins->ReloadRegistrationFile();
    return EncodeAnswer(0, "");
  }
  if (request.rfind("import ", 0) == 0 && request.size() > 9) {
    const bool quiet = request[7] == '1';
    const int code = ImportCommand(
        startup, &engine, request.substr(9), quiet, &out,
        [&inbox](const std::string& text, const std::string& path, std::string* said) {
          return HandToWindow(inbox, text, path, said);
        });
    return EncodeAnswer(code, out);
  }
  if (request.rfind("history ", 0) == 0) {
    std::string id = request.substr(8);
    const bool csv = id.rfind("--csv ", 0) == 0;
    if (csv) id.erase(0, 6);
    const int code = HistoryCommand(startup, id, csv, &out);
    return EncodeAnswer(code, out);
  }
  if (request.rfind("run ", 0) == 0) {
    std::string which = request.substr(4);
    const bool json = which.rfind("--json ", 0) == 0;
    if (json) which.erase(0, 7);
    const bool force = which.rfind("--force ", 0) == 0;
    if (force) which.erase(0, 8);
    const int code = RunCommand(startup, engine, which, force, &out, json);
    return EncodeAnswer(code, out);
  }
  if (request.rfind("enable ", 0) == 0 || request.rfind("disable ", 0) == 0) {
    const bool enable = request[0] == 'e';
    const std::string id = request.substr(enable ? 7 : 8);
    return EncodeAnswer(SetEnabledCommand(startup, &engine, id, enable, &out), out);
  }
  if (request.rfind("delete ", 0) == 0) {
    return EncodeAnswer(DeleteCommand(startup, &engine, request.substr(7), &out), out);
  }
  return EncodeAnswer(2, "velmorant: unknown request\n");
}

// Restarts the program if the ordered stop after a crash hangs (a worker
// stuck in its job); disarmed once the stop is done.
class CrashWatchdog {
 public:
  void Arm() {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_signal_.wait_for(lock, kCrashStopLimit, [this] { return done_; })) {
        RecoveryRestart();
        ::_exit(1);
      }
    });
  }
  ~CrashWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_signal_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  std::thread thread_;
};

// Everything between the single-instance check and the release of the lock.
// Returns the exit code; `crashed` tells the caller to restart.
int Serve(Startup& startup, const std::string& runtime, bool* crashed) {
  // SIGINT and SIGTERM are taken by the main thread alone.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  InstanceChannel channel;
  if (!channel.Open(runtime, &error)) {
    std::fprintf(stderr, "velmorant: %s\n", error.c_str());
    return 1;
  }

  StopRequest stop;
  ImportInbox inbox;  // imports whose wizards wait for the main window
  const Settings& settings = startup.settings.settings();
  EngineSettings engine_settings = startup.MakeEngineSettings();
  // The worker ends; the main loop stops everything in order and restarts
  // afterwards, so that the new instance reads statuses already flushed.
  engine_settings.worker_crashed = [&stop] { stop.crashed.store(true); };
  Engine engine(*startup.plugins, RealDisk(), engine_settings);
  const std::shared_ptr<HistoryRecorder> history = MakeHistoryRecorder(startup, engine);
  engine.AddRunObserver(history);
  // The main window's message queue, for the pop-up sender from the first
  // run on; the engine posts to it once pages can show what it posts.
  const std::shared_ptr<UiEvents> events = MakeMainWindowEvents(startup.registry);
  // Health and the outbox hear of every run; the engine keeps them alive.
  const HealthParts health =
      StartHealth(startup.registry, *startup.plugins, engine, settings.folders.data,
                  [weak = std::weak_ptr<UiEvents>(events)]() -> std::shared_ptr<UiMessageSink> {
                    return weak.lock();
                  });

  std::thread request_thread([&] {
    while (channel.ServeOne([&](const std::string& request) {
      return Handle(startup, engine, inbox, request, &stop, health.monitor.get());
    })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  // Only this instance writes the data folder, and it has not begun to.
  RemoveInterruptedWrites(RealDisk(), settings.folders.data);
  std::vector<UnreadableAlert> unreadable;
  const std::vector<AlertRecord> records =
      LoadAllAlerts(startup.store, settings.folders.data, &unreadable);
  for (const UnreadableAlert& file : unreadable) {
    const std::string line =
        FormatMessage(msg::kUnreadableAlertLog, file.path.c_str(), file.reason.c_str());
    engine.activity_log().Log(line);
    std::fprintf(stderr, "velmorant: %s\n", line.c_str());
  }
  // Before scheduling, which moves what was missed to its next time.
  ReportMissedAtStart(*health.monitor, engine.activity_log(), records);
  engine.Schedule(records);
  // The alerts sent, for feed readers (/feed.atom).
  const auto sent_feed = std::make_shared<SentFeed>(RealDisk(), settings.folders.data);
  engine.AddRunObserver(sent_feed);
  std::shared_ptr<BuiltinContext> context = startup.MakeBuiltinContext();
  context->ui = events;
  SetBuiltinContext(context);
  engine.Start(settings.thread_amount);
  engine.activity_log().Log("Velmorant started");
  std::printf("Velmorant is running: %zu notification(s) from %s, %d worker(s). Ctrl-C stops it.\n",
              records.size(), settings.folders.data.c_str(), settings.thread_amount);

  // The main window: declared after the engine, so it goes first.
  WebUiHost ui_host;
  ui_host.folders = settings.folders;
  ui_host.store = startup.store;
  ui_host.registry = &startup.registry;
  ui_host.settings = &startup.settings;
  ui_host.plugins = startup.plugins.get();
  ui_host.engine = &engine;
  ui_host.history = history;
  ui_host.deleted = [history](const std::string& id) { history->Forget(id); };
  ui_host.quit = [&stop] { stop.quit.store(true); };
  const auto maintenance =
      std::make_shared<MaintenanceState>(settings.folders.temp, settings.infobox);
  ui_host.maintenance = maintenance;
  ui_host.events = events;
  ui_host.inbox = &inbox;
  ui_host.health = health.monitor;
  ui_host.outbox = health.outbox;
  ui_host.feed = sent_feed;
  WebUi web_ui(std::move(ui_host));
  const int ui_port = UiPortSetting(startup.registry);
  if (ui_port == 0) {
    std::printf("The main window is off (settings uiPort=0).\n");
  } else if (web_ui.Start(ui_port, &error)) {
    std::printf("Main window: %s\n", web_ui.EntryUrl().c_str());
    inbox.SetAddress(web_ui.EntryUrl());
    events->SetMainWindowAddress(StrPrintf("http://127.0.0.1:%d/", web_ui.port()));
    engine.SetUiSink(events);
  } else {
    std::fprintf(stderr, "velmorant: the main window is not available: %s\n", error.c_str());
  }
  std::fflush(stdout);

  // The one-second timer: clock changes, log cleaning, the update check.
  const std::unique_ptr<PeriodicTasks> periodic = MakeInstanceTasks(startup, engine, maintenance);
  periodic->Start();

  auto next_overdue_check = std::chrono::steady_clock::now() + kOverdueCheck;
  while (!stop.quit.load() && !stop.crashed.load()) {
    const timespec wait{0, 100'000'000};
    const int received = sigtimedwait(&stop_signals, nullptr, &wait);
    if (received == SIGINT || received == SIGTERM) break;
    if (std::chrono::steady_clock::now() >= next_overdue_check) {
      MarkQueuedOverdue(*health.monitor, engine.QueuedJobs(), Now());
      // A deleted notification no longer counts against the program's health.
      health.monitor->Retain([&settings](const std::string& id) {
        return RealDisk().FileExists(AlertFilePath(settings.folders.data, id));
      });
      next_overdue_check = std::chrono::steady_clock::now() + kOverdueCheck;
    }
  }

  CrashWatchdog watchdog;
  *crashed = stop.crashed.load();
  if (*crashed) watchdog.Arm();

  periodic->Stop();
  engine.SetUiSink(nullptr);
  events->Close();
  web_ui.Stop();
  // Stop in order: no new jobs, workers joined (a running job is never cut),
  // the request being served finished, then the queue flushed into the
  // status files and the activity buffer into its file.
  engine.Stop();
  engine.Join();
  channel.Stop();
  request_thread.join();
  engine.Flush();
  engine.activity_log().Log("Velmorant stopped", true);
  std::printf("Velmorant stopped.\n");
  std::fflush(stdout);
  return *crashed ? 1 : 0;
}

}  // namespace

std::string EncodeAnswer(int code, const std::string& text) {
  return std::to_string(code) + "\n" + text;
}

bool DecodeAnswer(const std::string& answer, int* code, std::string* text) {
  const size_t end = answer.find('\n');
  if (end == std::string::npos || end == 0) return false;
  *code = ReadInt(answer.substr(0, end));
  *text = answer.substr(end + 1);
  return true;
}

bool InstanceRunning(const std::string& runtime_folder) {
  InstanceLock probe;
  std::string error;
  return !probe.Acquire(runtime_folder, &error) && error.empty();
}

bool WaitForInstanceEnd(const std::string& runtime_folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (InstanceRunning(runtime_folder)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int RunInstance(Startup& startup, bool silent) {
  (void)silent;  // the main window starts hidden; it arrives with the web UI
  const std::string runtime = RuntimeFolder();
  bool crashed = false;
  int code = 0;
  {
    InstanceLock lock;
    std::string error;
    if (!lock.Acquire(runtime, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "velmorant: %s\n", error.c_str());
        return 1;
      }
      std::string answer, text;
      int answered = 0;
      SendToInstance(runtime, "show", &answer, &error, kShowTimeoutMs);
      PrintLine(Message(msg::kAlreadyRunning));
      if (DecodeAnswer(answer, &answered, &text)) {
        ShowMainWindow(text, ::getenv, RealProcessStarter());
      }
      return 0;
    }
    SetRecoveryLockDescriptor(lock.descriptor());
    code = Serve(startup, runtime, &crashed);
    // The lock closes its descriptor itself; the restart must not close it
    // a second time.
    SetRecoveryLockDescriptor(-1);
  }
  if (crashed) RecoveryRestart();
  return code;
}

}  // namespace vlm
