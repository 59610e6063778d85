// The notification list's page with 10,000 notifications: choosing the rows
// (search, filter, sort, the page of 100) and rendering the HTML, as the
// server does for GET / once the notifications are in memory; and the same
// with the notifications taken from a data folder of 10,000 enciphered
// files through the list's cache (every file's time looked at, none read
// again), as each GET / after the first does.
//
//   build/bench/velmorant_bench --benchmark_filter=ListPage --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/alert_file.h"
#include "engine/status_file.h"
#include "platform/file_cipher.h"
#include "platform/timestamp.h"
#include "ui/list_page.h"
#include "usecases/alert_list_cache.h"

namespace vlm {
namespace {

// The size of the shared sample and of the folder written below; BM_ListPageFromFolder skips with
// an error unless the cache lists exactly this many.
constexpr int kCount = 10000;

struct Sample {
  Sample() {
    const TimeStamp now = Now();
    for (int n = 0; n < kCount; ++n) {
      ListedAlert alert;
      alert.record.id = "bench-" + std::to_string(n);
      // Multiplying by 7919 spreads the names so that name order differs from id order: n = 2
      // gives 15838 % 10000 = 5838.
      alert.record.name = "Price watch " + std::to_string((n * 7919) % kCount);
      alert.record.description = n % 3 == 0 ? "Tells when the shop lowers the price" : "";
      alert.record.schedule.start = now;
      alert.record.schedule.end = now + 3650 * kTicksPerDay;
      alert.record.status.query_time = now - n * kTicksPerSecond;
      // Every tenth alert has state 1 and is not queued, so its next_due stays 0; the others fall
      // due within 0 to 599 seconds.
      alert.record.status.state = n % 10 == 0 ? 1 : 0;
      alert.queued = n % 10 != 0;
      alert.next_due = alert.queued ? now + (n % 600) * kTicksPerSecond : 0;
      alerts.push_back(std::move(alert));
      // Every fourth alert gets a last run, and every eighth one's run failed with a reason: n = 8
      // failed, n = 4 sent.
      if (n % 4 == 0) {
        runs[alerts.back().record.id] = {
            .time = now - n,
            .outcome = n % 8 == 0 ? RunOutcome::kFailed : RunOutcome::kSent,
            .reason = n % 8 == 0 ? "The page answered 404 Not Found" : ""};
      }
    }
  }
  // The rows point into alerts and runs, so they are valid only while this Sample lives; the
  // static in Shared() keeps it alive.
  std::vector<ListRow> Rows() const {
    std::vector<ListRow> rows;
    rows.reserve(alerts.size());
    for (const ListedAlert& alert : alerts) {
      ListRow row;
      row.alert = &alert;
      // An alert without an entry in runs leaves row.run unset.
      if (const auto found = runs.find(alert.record.id); found != runs.end()) {
        row.run = &found->second;
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<ListedAlert> alerts;
  std::unordered_map<std::string, LastRun> runs;
};

// Builds the 10,000 alerts once, on the first call, which RenderListPage makes before its timed
// loop.
const Sample& Shared() {
  static const Sample sample;
  return sample;
}

void RenderListPage(benchmark::State& state, std::multimap<std::string, std::string> params) {
  const Sample& sample = Shared();
  const std::string token(64, 't');
  size_t bytes = 0;
  for (auto _ : state) {
    const ListQuery query = ReadListQuery(params);
    // Rows() runs inside the loop, so the timed work includes building the 10,000 row pointers.
    const ListSlice slice = SelectRows(sample.Rows(), query);
    const std::string html = ListPageHtml(slice, query, token, {});
    bytes = html.size();
    benchmark::DoNotOptimize(html);
  }
  // Reports the size of the last page rendered.
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_ListPageFirst(benchmark::State& state) { RenderListPage(state, {}); }
void BM_ListPageSearch(benchmark::State& state) {
  RenderListPage(state, {{"q", "shop"}, {"state", "active"}});
}
void BM_ListPageSortedLastPage(benchmark::State& state) {
  // With 10,000 rows and pages of 100, page 100 is the last page.
  RenderListPage(state, {{"sort", "last-run"}, {"dir", "desc"}, {"page", "100"}});
}
void BM_ListPageFromFolder(benchmark::State& state) {
  char pattern[] = "/tmp/velmorant-list-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  // Called before the files below are enciphered, with the same installation name as the load
  // benchmark uses.
  KeyCipherContexts("bench-installation");
  for (const ListedAlert& alert : Shared().alerts) {
    const std::string path = AlertFilePath(folder, alert.record.id);
    // Written directly: the program's own writer flushes every file.
    std::ofstream(path, std::ios::binary)
        << Encipher(FileContext(), AlertText(alert.record, false));
    std::ofstream(StatusFilePath(path), std::ios::binary)
        << Encipher(FileContext(), StatusText(alert.record.status));
  }
  WebUiHost host;
  host.folders.data = folder;
  AlertListCache cache;
  // Reads every file outside the timed loop, so each iteration measures the cached path.
  cache.List(host);  // the first request reads every file
  const std::string token(64, 't');
  for (auto _ : state) {
    const std::vector<ListedAlert> alerts = cache.List(host);
    std::vector<ListRow> rows;
    rows.reserve(alerts.size());
    // These rows carry no run, so the page is rendered without last-run data.
    for (const ListedAlert& alert : alerts) {
      ListRow row;
      row.alert = &alert;
      rows.push_back(row);
    }
    const ListQuery query;
    const std::string html = ListPageHtml(SelectRows(std::move(rows), query), query, token, {});
    if (alerts.size() != static_cast<size_t>(kCount)) state.SkipWithError("not every file listed");
    benchmark::DoNotOptimize(html);
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_ListPageFirst)->Unit(benchmark::kMillisecond);
// Real time also counts the time spent waiting on file checks, which CPU time would miss.
BENCHMARK(BM_ListPageFromFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPageSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPageSortedLastPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
