#include "app/running_instance.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/commands.h"
#include "engine/engine.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "platform/recovery.h"
#include "platform/text.h"

namespace vlm {
namespace {

std::string Handle(Startup& startup, Engine& engine, const std::string& request,
                   std::atomic<bool>* quit) {
  std::string out;
  if (request == "show") {
    // The main window comes forward once it exists; until then the request
    // is acknowledged only.
    return EncodeAnswer(0, "");
  }
  if (request == "quit") {
    quit->store(true);
    return EncodeAnswer(0, "");
  }
  if (request == "reload-plugins") {
    startup.plugins->ReloadRegistrationFile();
    return EncodeAnswer(0, "");
  }
  if (request.rfind("import ", 0) == 0 && request.size() > 9) {
    const bool quiet = request[7] == '1';
    const int code = ImportCommand(startup, &engine, request.substr(9), quiet, &out);
    return EncodeAnswer(code, out);
  }
  if (request.rfind("run ", 0) == 0) {
    const int code = RunCommand(startup, engine, request.substr(4), &out);
    return EncodeAnswer(code, out);
  }
  return EncodeAnswer(2, "velmorant: unknown request\n");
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

int RunInstance(Startup& startup, bool silent) {
  (void)silent;  // the main window starts hidden; it arrives with the web UI
  const std::string runtime = RuntimeFolder();
  InstanceLock lock;
  std::string error;
  if (!lock.Acquire(runtime, &error)) {
    if (!error.empty()) {
      std::fprintf(stderr, "velmorant: %s\n", error.c_str());
      return 1;
    }
    std::string answer;
    SendToInstance(runtime, "show", &answer, &error);
    std::printf("Velmorant is already running.\n");
    return 0;
  }
  SetRecoveryLockDescriptor(lock.descriptor());

  // SIGINT and SIGTERM are taken by the main thread alone.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  InstanceChannel channel;
  if (!channel.Open(runtime, &error)) {
    std::fprintf(stderr, "velmorant: %s\n", error.c_str());
    return 1;
  }

  const Settings& settings = startup.settings.settings();
  EngineSettings engine_settings = startup.MakeEngineSettings();
  engine_settings.worker_crashed = [] { RecoveryRestart(); };
  Engine engine(*startup.plugins, RealDisk(), engine_settings);

  std::atomic<bool> quit{false};
  std::thread signal_thread([&] {
    while (channel.ServeOne(
        [&](const std::string& request) { return Handle(startup, engine, request, &quit); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  const std::vector<AlertRecord> records = LoadAllAlerts(startup.store, settings.folders.data);
  engine.Schedule(records);
  engine.Start(settings.thread_amount);
  engine.activity_log().Log("Velmorant started");
  std::printf("Velmorant is running: %zu notification(s) from %s, %d worker(s). Ctrl-C stops it.\n",
              records.size(), settings.folders.data.c_str(), settings.thread_amount);
  std::fflush(stdout);

  while (!quit.load()) {
    timespec wait{0, 250'000'000};
    const int received = sigtimedwait(&stop_signals, nullptr, &wait);
    if (received == SIGINT || received == SIGTERM) break;
  }

  // Stop in order: no new jobs, workers joined, queue flushed into the status
  // files and the activity buffer into its file (the engine's destructor).
  engine.Stop();
  engine.Join();
  channel.Stop();
  signal_thread.join();
  engine.activity_log().Log("Velmorant stopped", true);
  std::printf("Velmorant stopped.\n");
  return 0;
}

}  // namespace vlm
