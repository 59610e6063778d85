// Draining the outbox: 1,000 alerts kept while the mail server was down go
// out once it is back, over SMTP to a local sink on 127.0.0.1 (one session
// per message, as the e-mail sender makes them). Goal: under 2 s (median of
// the 5 repetitions).
//
//   build/bench/velmorant_bench --benchmark_filter=OutboxDrain
//
// The time runs from the retry until the last message is accepted; filling
// the outbox (1,000 appends to its journal) is not part of it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "delivery/senders.h"
#include "engine/outbox.h"
#include "platform/timestamp.h"
#include "tests/smtp_sink.h"

namespace vlm {
namespace {

constexpr int kMessages = 1'000;

class MailSender : public PipelinePlugins {
 public:
  DeliveryContext context;
  PluginCallResult GetData(const std::string&, const std::string&) override { return {}; }
  PluginCallResult Test(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Format(const std::string&, const std::string&, std::string_view) override {
    return {};
  }
  PluginCallResult Send(const std::string&, const std::string& configuration,
                        std::string_view message) override {
    std::string said;
    std::string error;
    if (SendMail(context, configuration, message, &said, &error)) return {true, true, {}, said};
    return {true, false, error, {}};
  }
};

TimeStamp g_now = 0;
TimeStamp BenchClock() { return g_now; }

void BM_OutboxDrain(benchmark::State& state) {
  char pattern[] = "/tmp/velmorant-outbox-bench-XXXXXX";
  const std::string root = ::mkdtemp(pattern);
  test::SmtpSink sink;
  MailSender sender;
  sender.context.mail.from_address = "alerts@example.com";
  sender.context.mail.server = "127.0.0.1:" + std::to_string(sink.port());
  sender.context.mail.security = "none";
  sender.context.temp_folder = root;
  g_now = SystemNow();
  const ClockSource previous = SetClockSource(&BenchClock);

  for (auto _ : state) {
    const std::string folder = root + "/db-" + std::to_string(sink.messages());
    std::filesystem::create_directories(folder);
    OutboxSettings settings;
    settings.disk = &RealDisk();
    settings.data_folder = folder;
    settings.plugins = &sender;
    Outbox outbox(settings);
    for (int n = 0; n < kMessages; ++n) {
      outbox.Add("bench-" + std::to_string(n % 50), "Drain", {"mail", "<to>me@example.org</to>"},
                 "Alert number " + std::to_string(n), "connection refused");
    }
    g_now += OutboxBackoff(0);  // every message is due
    const int before = sink.messages();
    const auto begin = std::chrono::steady_clock::now();
    const int sent = outbox.RetryDue();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (sent != kMessages || sink.messages() - before != kMessages || outbox.size() != 0) {
      state.SkipWithError("not every message was delivered");
    }
  }
  SetClockSource(previous);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_OutboxDrain)
    ->Name("OutboxDrain")
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
