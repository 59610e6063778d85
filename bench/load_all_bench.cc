// Loading every notification of a data folder at start-up: 10,000 alert
// files with their status files, enciphered as the program writes them.
//
//   build/bench/velmorant_bench --benchmark_filter=LoadAll --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/alert_file.h"
#include "engine/status_file.h"
#include "platform/file_cipher.h"
#include "platform/timestamp.h"

namespace vlm {
namespace {

// Only the id, the name, the URL's item number and sent_number (n % 7, so 0 to 6) vary with n.
AlertRecord SampleRecord(int n) {
  AlertRecord r;
  r.id = "bench-" + std::to_string(n);
  r.name = "Price watch " + std::to_string(n);
  r.description = "Tells when the price of the watched item moves";
  r.information_source = {kWebPageSourceKey,
                          "<url>http://127.0.0.1:8080/item/" + std::to_string(n) +
                              "</url><user></user><password></password><type>0</type>"
                              "<post_data></post_data>"};
  r.tests = {{4, "price", "", "", false}, {2, "", "sale,offer", "", false}};
  r.format = {kMessageBuilderKey, "<msg>Price now <price></msg><rep>0</rep>"};
  r.send = {kMailSenderKey, "<to>me@example.org</to><subj>Price</subj>"};
  r.fail_notice_config = {kNoneSenderKey, "none"};
  r.schedule.start = Now();
  r.schedule.end = r.schedule.start + 3650 * kTicksPerDay;
  r.schedule.create_time = r.schedule.start;
  r.status.sent_number = n % 7;
  r.status.query_time = r.schedule.start;
  r.status.historic_data = "<price_CHG>12345</price_CHG>";
  return r;
}

// Writes the bytes unchanged; the stream is closed when the statement ends.
void WritePlainFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class DataFolder {
 public:
  // mkdtemp replaces the XXXXXX with a unique name; the folder ends up with count alert files,
  // each with its status file.
  explicit DataFolder(int count) {
    char pattern[] = "/tmp/velmorant-bench-XXXXXX";
    path_ = ::mkdtemp(pattern);
    KeyCipherContexts("bench-installation");
    for (int n = 0; n < count; ++n) {
      const AlertRecord r = SampleRecord(n);
      const std::string alert = AlertFilePath(path_, r.id);
      // Written directly: the program's own writer flushes every file to the
      // disk, which only slows the set-up here.
      WritePlainFile(alert, Encipher(FileContext(), AlertText(r, false)));
      WritePlainFile(StatusFilePath(alert), Encipher(FileContext(), StatusText(r.status)));
    }
  }
  // Removes the folder and every file in it when the benchmark finishes.
  ~DataFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_LoadAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  DataFolder folder(count);
  // One store is reused by every iteration.
  AlertStore store;
  for (auto _ : state) {
    std::vector<AlertRecord> records = LoadAllAlerts(store, folder.path());
    if (static_cast<int>(records.size()) != count) state.SkipWithError("not every file loaded");
    benchmark::DoNotOptimize(records);
  }
  // Counting each loaded alert as an item makes items_per_second the alerts loaded per second.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LoadAll)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm
