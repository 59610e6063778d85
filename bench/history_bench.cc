// The run history's costs.
//
//   build/bench/velmorant_bench --benchmark_filter=History
//
// HistoryEngineRuns/0 and /1: 10,000 notifications whose source answers a
// 20 KB page with a price that changes every run, run now by 8 threads,
// without and with the history recorder (the time includes writing every
// batch). Goal: under 20 % slower with history, and under 0.2 ms of
// processor time per run for the history (cpu_us_per_run, the difference
// between the two).
//
// HistoryPageOpen, HistoryDiff, HistoryRetention: a database of
// VELMORANT_BENCH_HISTORY_ALERTS notifications (default 1,000; the goal's
// 10,000 takes a long while to build) x 100 versions of that page. Opening
// one notification's history (runs, versions, values, two versions read
// and compared) goal < 50 ms; diffing two versions < 20 ms; one retention
// pass that drops 10 versions of each notification. db_megabytes says how
// large the database grew.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "history/history_db.h"
#include "history/history_recorder.h"
#include "history/line_diff.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr int kRuns = 10'000;
constexpr int kVersions = 100;

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// A shop page of about 20 KB; only its price line depends on `price`.
std::string ShopPage(int item, int price) {
  std::string page = "<html><head><title>Item " + std::to_string(item) + "</title></head><body>\n";
  page += "<price>" + std::to_string(price) + ".99</price>\n";
  for (int line = 0; page.size() < 20'000; ++line) {
    page += StrPrintf(
        "<li>Line %d of item %d: a description that stays the same run after run, "
        "with enough words to look like a real page.</li>\n",
        line, item);
  }
  return page + "</body></html>\n";
}

// Answers every source with the next page of its notification; everything
// else succeeds at once.
class PagePlugins : public PipelinePlugins {
 public:
  PluginCallResult GetData(const std::string&, const std::string& configuration) override {
    const int item = ReadInt(configuration);
    return {true, true, {}, ShopPage(item, 100 + counter_.fetch_add(1) % 997)};
  }
  PluginCallResult Test(const std::string&, const std::string&, std::string_view) override {
    return {true, true, {}, {}};
  }
  PluginCallResult Format(const std::string&, const std::string&, std::string_view data) override {
    return {true, true, {}, std::string(data.substr(0, 200))};
  }
  PluginCallResult Send(const std::string&, const std::string&, std::string_view) override {
    return {true, true, {}, {}};
  }

 private:
  std::atomic<int> counter_{0};
};

// The real disk for run logs; whole-file writes (the statuses the engine
// writes as it ends) are dropped, as in the engine's own benchmark: they are
// not the history's cost and a loaded disk makes them minutes long.
class RunLogDisk : public Disk {
 public:
  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override {
    return RealDisk().ReadFile(path, limit, contents, error);
  }
  bool WriteFileMode(const std::string&, std::string_view, unsigned, std::string*) override {
    return true;
  }
  bool AppendFile(const std::string& path, std::string_view bytes, std::string* error) override {
    return RealDisk().AppendFile(path, bytes, error);
  }
  bool RemoveFile(const std::string& path) override { return RealDisk().RemoveFile(path); }
  bool FileModifiedTime(const std::string& path, TimeStamp* stamp) override {
    return RealDisk().FileModifiedTime(path, stamp);
  }
  bool ListFiles(const std::string& folder, std::vector<std::string>* names) override {
    return RealDisk().ListFiles(folder, names);
  }
  bool MakeDirs(const std::string& path, std::string* error) override {
    return RealDisk().MakeDirs(path, error);
  }
  bool IsDirectory(const std::string& path) override { return RealDisk().IsDirectory(path); }
  bool FileExists(const std::string& path) override { return RealDisk().FileExists(path); }
  bool PathExists(const std::string& path) override { return RealDisk().PathExists(path); }
  bool ResolvePath(const std::string& path, std::string* resolved) override {
    return RealDisk().ResolvePath(path, resolved);
  }
};

std::string TempRoot() {
  char pattern[] = "/tmp/velmorant-history-bench-XXXXXX";
  return ::mkdtemp(pattern);
}

void BM_HistoryEngineRuns(benchmark::State& state) {
  const bool with_history = state.range(0) != 0;
  const std::string root = TempRoot();
  PagePlugins plugins;
  RunLogDisk disk;
  std::vector<AlertRecord> records(kRuns);
  for (int n = 0; n < kRuns; ++n) {
    AlertRecord& r = records[n];
    r.id = "bench-" + std::to_string(n);
    r.name = "Shop " + std::to_string(n);
    r.information_source = {"source", std::to_string(n)};
    r.format = {"format", ""};
    r.send = {"send", ""};
    r.fail_notice_config = {"send", ""};
    r.schedule.start = Now();
    r.schedule.end = Now() + 365 * kTicksPerDay;
  }
  int repetition = 0;
  for (auto _ : state) {
    EngineSettings settings;
    settings.data_folder = root + "/db-" + std::to_string(++repetition);
    settings.log_folder = settings.data_folder;
    settings.temp_folder = settings.data_folder;
    std::filesystem::create_directories(settings.data_folder);
    const double cpu_begin = ProcessCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    {
      Engine engine(plugins, disk, settings);
      std::shared_ptr<HistoryRecorder> recorder;
      if (with_history) {
        HistorySettings history;
        history.data_folder = settings.data_folder;
        recorder = std::make_shared<HistoryRecorder>(history);
        engine.AddRunObserver(recorder);
      }
      engine.RunNow(records, 8);
      if (recorder && !recorder->Flush(std::chrono::minutes(5))) {
        state.SkipWithError("the history did not catch up");
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      state.SetIterationTime(seconds);
      state.counters["runs_per_second"] = kRuns / seconds;
      state.counters["cpu_us_per_run"] = (ProcessCpuSeconds() - cpu_begin) * 1e6 / kRuns;
    }
    std::filesystem::remove_all(settings.data_folder);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_HistoryEngineRuns)
    ->Name("HistoryEngineRuns")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The shared database of the reading benchmarks, built once.
struct BigHistory {
  std::string root;
  std::string path;
  int alerts = 0;
  double megabytes = 0;
};

const BigHistory& Big() {
  static const BigHistory big = [] {
    BigHistory b;
    b.root = TempRoot();
    b.path = HistoryDbPath(b.root);
    const char* env = std::getenv("VELMORANT_BENCH_HISTORY_ALERTS");
    b.alerts = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 1000;
    HistoryDb db;
    std::string error;
    if (!db.Open(b.path, HistoryDb::Mode::kWrite, &error)) std::abort();
    const TimeStamp start = Now() - kVersions * kTicksPerDay;
    for (int version = 0; version < kVersions; ++version) {
      std::vector<HistoryEntry> batch;
      batch.reserve(b.alerts);
      for (int item = 0; item < b.alerts; ++item) {
        HistoryEntry& e = batch.emplace_back();
        e.id = "alert-" + std::to_string(item);
        e.time = start + version * kTicksPerDay;
        const int price = 100 + version;
        e.data = ShopPage(item, price);
        e.values = {{"price", std::to_string(price) + ".99"}};
      }
      if (!db.Record(batch, &error)) std::abort();
    }
    b.megabytes = std::filesystem::file_size(b.path) / 1048576.0;
    static char root[64];
    std::snprintf(root, sizeof root, "%s", b.root.c_str());
    std::atexit([] { std::filesystem::remove_all(root); });
    return b;
  }();
  return big;
}

void BM_HistoryPageOpen(benchmark::State& state) {
  const BigHistory& big = Big();
  const std::string id = "alert-" + std::to_string(big.alerts / 2);
  for (auto _ : state) {
    HistoryDb db;
    std::string error, a, b;
    std::vector<HistoryRun> runs;
    std::vector<HistoryVersion> versions;
    std::vector<HistoryValue> values;
    if (!db.Open(big.path, HistoryDb::Mode::kRead, &error) || !db.Runs(id, &runs, &error) ||
        !db.Versions(id, &versions, &error) || !db.Values(id, &values, &error) ||
        versions.size() < 2 || !db.VersionData(id, versions[versions.size() - 2].id, &a, &error) ||
        !db.VersionData(id, versions.back().id, &b, &error)) {
      state.SkipWithError("cannot read the history");
      break;
    }
    benchmark::DoNotOptimize(DiffByLines(a, b));
  }
  state.counters["db_megabytes"] = big.megabytes;
  state.counters["notifications"] = big.alerts;
}
BENCHMARK(BM_HistoryPageOpen)->Name("HistoryPageOpen")->Unit(benchmark::kMillisecond);

void BM_HistoryDiff(benchmark::State& state) {
  const std::string a = ShopPage(7, 100), b = ShopPage(7, 101);
  for (auto _ : state) benchmark::DoNotOptimize(DiffByLines(a, b));
}
BENCHMARK(BM_HistoryDiff)->Name("HistoryDiff")->Unit(benchmark::kMillisecond);

void BM_HistoryRetention(benchmark::State& state) {
  const BigHistory& big = Big();
  HistoryDb db;
  std::string error;
  if (!db.Open(big.path, HistoryDb::Mode::kWrite, &error)) {
    state.SkipWithError("cannot open the history");
    return;
  }
  int keep = kVersions;
  for (auto _ : state) {
    keep -= 10;
    RetentionCounts counts;
    if (keep <= 0 || !db.Enforce({keep, 0, 0}, Now(), &counts, &error)) {
      state.SkipWithError("retention failed");
      break;
    }
    state.counters["versions_removed"] = static_cast<double>(counts.versions_removed);
  }
}
BENCHMARK(BM_HistoryRetention)
    ->Name("HistoryRetention")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
