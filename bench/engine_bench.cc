// Engine throughput: 100,000 notifications due now, each with the none
// source, the none formatter and the none sender, run by 8 workers taking
// jobs from the queue, each run appending its run log to its own file.
// Goal: at least 20,000 runs per second (median of the 5 repetitions).
// EngineThroughput/1 adds the health bookkeeping (the health monitor and the
// outbox hear every run); it is to cost under 5 % of the runs per second of
// EngineThroughput/0.
//
//   build/bench/velmorant_bench --benchmark_filter=EngineThroughput
//
// The time runs from the start of the workers until the last run log is
// written. The statuses the engine writes when it ends (the queue's flush)
// are not part of it and are not written to disk here.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "builtin/builtin_table.h"
#include "engine/engine.h"
#include "engine/health.h"
#include "engine/outbox.h"
#include "platform/paths.h"
#include "platform/timestamp.h"
#include "plugins/plugin_registry.h"

namespace vlm {
namespace {

constexpr int kJobs = 100'000;
constexpr int kWorkers = 8;
constexpr char kNoneFormatKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";

// The real disk, counting run-log appends; whole-file writes (the statuses
// of the final flush) are dropped.
class BenchDisk : public Disk {
 public:
  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override {
    return RealDisk().ReadFile(path, limit, contents, error);
  }
  bool WriteFileMode(const std::string&, std::string_view, unsigned, std::string*) override {
    return true;
  }
  bool AppendFile(const std::string& path, std::string_view bytes, std::string* error) override {
    const bool ok = RealDisk().AppendFile(path, bytes, error);
    if (appends_.fetch_add(1) + 1 == target_) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
    return ok;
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

  // Expects `count` more appends.
  void Expect(long count) { target_ = appends_.load() + count; }
  void WaitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return appends_.load() >= target_; });
  }

 private:
  std::atomic<long> appends_{0};
  std::atomic<long> target_{0};
  std::mutex mutex_;
  std::condition_variable done_;
};

std::vector<AlertRecord> DueRecords(TimeStamp start) {
  std::vector<AlertRecord> records(kJobs);
  for (int n = 0; n < kJobs; ++n) {
    AlertRecord& r = records[n];
    r.id = "bench-" + std::to_string(n);
    r.name = "Throughput " + std::to_string(n);
    r.information_source = {kNoneSourceKey, "none"};
    r.format = {kNoneFormatKey, "none"};
    r.send = {kNoneSenderKey, "none"};
    r.fail_notice_config = {kNoneSenderKey, "none"};
    r.schedule.start = start;
    r.schedule.end = start + 365 * kTicksPerDay;
  }
  return records;
}

void BM_EngineThroughput(benchmark::State& state) {
  char pattern[] = "/tmp/velmorant-engine-bench-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  PluginRegistry plugins(root, BuiltinModule(ProgramPath()));
  plugins.Load();
  BenchDisk disk;
  int repetition = 0;

  for (auto _ : state) {
    // A fresh log folder, so that every repetition creates its files.
    EngineSettings settings;
    settings.data_folder = root + "/db";
    settings.log_folder = root + "/log-" + std::to_string(++repetition);
    settings.temp_folder = root + "/temp";
    std::filesystem::create_directories(settings.log_folder);
    {
      Engine engine(plugins, disk, settings);
      if (state.range(0) == 1) {
        HealthSettings health;
        health.disk = &disk;
        health.data_folder = settings.data_folder;
        engine.AddRunObserver(std::make_shared<HealthMonitor>(std::move(health)));
        OutboxSettings outbox;
        outbox.disk = &disk;
        outbox.data_folder = settings.data_folder;
        outbox.plugins = &plugins;
        engine.AddRunObserver(std::make_shared<Outbox>(std::move(outbox)));
      }
      // Due within the workers' look-ahead, and still in the future once
      // every job is queued.
      engine.Schedule(DueRecords(Now() + 3 * kTicksPerSecond));
      disk.Expect(kJobs);

      const auto begin = std::chrono::steady_clock::now();
      engine.Start(kWorkers);
      disk.WaitForAll();
      const auto end = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(end - begin).count();
      state.SetIterationTime(seconds);
      // One iteration per repetition: its rate is the repetition's.
      state.counters["runs_per_second"] = kJobs / seconds;
      engine.Stop();
      engine.Join();
      if (engine.QueuedJobs().size() != static_cast<size_t>(kJobs)) {
        state.SkipWithError("not every notification was rescheduled");
      }
    }
    std::filesystem::remove_all(settings.log_folder);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_EngineThroughput)
    ->Name("EngineThroughput")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
