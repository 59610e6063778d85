// The API over real HTTP on 127.0.0.1: creating notifications one request
// at a time, and one page of the list over 10,000 notifications (the goal:
// under 100 ms a page once the files have been read once).
//
//   build/bench/velmorant_bench --benchmark_filter=Api --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "builtin/builtin_table.h"
#include "engine/alert_file.h"
#include "engine/engine.h"
#include "engine/status_file.h"
#include "platform/file_cipher.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "plugins/plugin_registry.h"
#include "ui/api_gate.h"
#include "ui/web_server.h"

namespace vlm {
namespace {

// CPU time of the whole process (client and server threads), in ms: on a
// shared machine the wall-clock time also holds the waits for a core.
double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A temporary installation with the main window and the API on a free port.
class ApiServer {
 public:
  explicit ApiServer(int notifications) {
    char pattern[] = "/tmp/velmorant-api-bench-XXXXXX";
    base_ = ::mkdtemp(pattern);
    for (const char* folder : {"data", "log", "temp"}) {
      std::filesystem::create_directory(base_ + "/" + folder);
    }
    KeyCipherContexts("bench-installation");
    for (int n = 0; n < notifications; ++n) WriteSample(n);
    registry_ = std::make_unique<Registry>(base_ + "/registry.ini");
    plugins_ = std::make_unique<PluginRegistry>(base_, BuiltinModule(ProgramPath()));
    plugins_->Load();
    EngineSettings settings;
    settings.data_folder = base_ + "/data";
    settings.log_folder = base_ + "/log";
    settings.temp_folder = base_ + "/temp";
    engine_ = std::make_unique<Engine>(*plugins_, RealDisk(), settings);
    WebUiHost host;
    host.folders.base = base_;
    host.folders.data = settings.data_folder;
    host.folders.log = settings.log_folder;
    host.folders.temp = settings.temp_folder;
    host.store.base_folder = base_;
    host.store.temp_folder = settings.temp_folder;
    host.registry = registry_.get();
    host.plugins = plugins_.get();
    host.engine = engine_.get();
    host.api_requests_per_second = 0;  // the bound would be what is measured
    ui_ = std::make_unique<WebUi>(std::move(host));
    std::string error;
    ui_->Start(0, &error);
    EnsureApiToken(*registry_, &token_, &error);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", ui_->port());
    client_->set_keep_alive(true);
  }
  ~ApiServer() {
    client_.reset();
    ui_.reset();
    engine_.reset();
    std::filesystem::remove_all(base_);
  }
  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + token_}}; }
  httplib::Client& client() { return *client_; }

 private:
  // Written directly, as the program's own writer flushes every file.
  void WriteSample(int n) {
    AlertRecord r;
    r.id = "bench-" + std::to_string(n);
    r.name = "Price watch " + std::to_string(n);
    r.description = "Tells when the price of the watched item moves";
    r.information_source = {kWebPageSourceKey,
                            "<url>http://127.0.0.1:8080/item/" + std::to_string(n) + "</url>"};
    r.tests = {{4, "price", "", "", false}};
    r.format = {kMessageBuilderKey, ""};
    r.send = {kNoneSenderKey, "none"};
    r.fail_notice_config = {kNoneSenderKey, "none"};
    r.schedule.start = Now();
    r.schedule.end = r.schedule.start + 3650 * kTicksPerDay;
    r.status.query_time = r.schedule.start - n;
    const std::string alert = AlertFilePath(base_ + "/data", r.id);
    std::ofstream(alert, std::ios::binary) << Encipher(FileContext(), AlertText(r, false));
    std::ofstream(StatusFilePath(alert), std::ios::binary)
        << Encipher(FileContext(), StatusText(r.status));
    // Older than a second: the list keeps what it has read.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(alert, past);
    std::filesystem::last_write_time(StatusFilePath(alert), past);
  }

  std::string base_;
  std::string token_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<PluginRegistry> plugins_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<WebUi> ui_;
  std::unique_ptr<httplib::Client> client_;
};

void BM_ApiCreate(benchmark::State& state) {
  ApiServer server(0);
  const std::string body =
      R"({"name": "Watch", "address": "http://127.0.0.1:8080/item", "everyMinutes": 15,)"
      R"( "watch": {"kind": "contains", "text": "sold out"}, "sender": "none"})";
  const double cpu_start = ProcessCpuMs();
  for (auto _ : state) {
    auto result =
        server.client().Post("/api/v1/notifications", server.Auth(), body, "application/json");
    if (!result || result->status != 201) state.SkipWithError("create refused");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["process_cpu_ms"] =
      benchmark::Counter((ProcessCpuMs() - cpu_start) / state.iterations());
}
BENCHMARK(BM_ApiCreate)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApiListPage(benchmark::State& state) {
  ApiServer server(static_cast<int>(state.range(0)));
  const std::string page = "/api/v1/notifications?limit=50&sort=-lastRun&offset=5000";
  // The first list reads every file; the pages after it are what scripts see.
  server.client().Get(page, server.Auth());
  const double cpu_start = ProcessCpuMs();
  for (auto _ : state) {
    auto result = server.client().Get(page, server.Auth());
    if (!result || result->status != 200) state.SkipWithError("list refused");
  }
  state.counters["process_cpu_ms"] =
      benchmark::Counter((ProcessCpuMs() - cpu_start) / state.iterations());
}
BENCHMARK(BM_ApiListPage)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm
