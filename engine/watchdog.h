// Deadlines for runs under way. A worker begins each run with a ticket and
// its deadline and ends it with the same ticket; a thread of the watchdog's
// own looks at the runs every tick and hands each run past its deadline,
// once, to `stuck` (the engine reports it and starts a replacement worker).
// A plug-in call cannot be cut short, so the stuck run goes on: WatchedPlugins
// makes every later call of that run fail at once, and End tells the worker
// that its run was given up, so its result is discarded and the worker ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/alert_record.h"
#include "plugins/plugin_calls.h"

namespace vlm {

struct StuckRun {
  std::uint64_t ticket = 0;
  std::string id;
  std::string name;
  std::chrono::milliseconds deadline{0};
};

// The deadline of one run: the HTTP time limit (connection, transfer) for
// every attempt the notification allows to gather and to send, and one for
// the failure notice, plus a margin.
std::chrono::milliseconds RunDeadline(const AlertRecord& record);

class RunWatchdog {
 public:
  RunWatchdog(std::function<void(const StuckRun&)> stuck, std::chrono::milliseconds tick);
  ~RunWatchdog();
  RunWatchdog(const RunWatchdog&) = delete;
  RunWatchdog& operator=(const RunWatchdog&) = delete;

  std::uint64_t Begin(const std::string& id, const std::string& name,
                      std::chrono::milliseconds deadline);
  // True when the run was given up meanwhile.
  bool End(std::uint64_t ticket);
  bool GivenUp(std::uint64_t ticket) const;

 private:
  struct Run {
    std::string id;
    std::string name;
    std::chrono::milliseconds deadline;
    std::chrono::steady_clock::time_point until;
    bool given_up = false;
  };
  void Loop();

  const std::function<void(const StuckRun&)> stuck_;
  const std::chrono::milliseconds tick_;
  mutable std::mutex lock_;
  std::condition_variable signal_;
  std::map<std::uint64_t, Run> runs_;
  std::uint64_t next_ticket_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

// The engine's plug-ins for one run: once the watchdog gave the run up,
// every call fails at once without reaching the plug-in.
class WatchedPlugins : public PipelinePlugins {
 public:
  WatchedPlugins(PipelinePlugins& inner, const RunWatchdog& watchdog, std::uint64_t ticket)
      : inner_(inner), watchdog_(watchdog), ticket_(ticket) {}
  PluginCallResult GetData(const std::string& key, const std::string& configuration) override;
  PluginCallResult Test(const std::string& key, const std::string& configuration,
                        std::string_view data) override;
  PluginCallResult Format(const std::string& key, const std::string& configuration,
                          std::string_view data) override;
  PluginCallResult Send(const std::string& key, const std::string& configuration,
                        std::string_view message) override;

 private:
  bool GivenUp(PluginCallResult* result) const;
  PipelinePlugins& inner_;
  const RunWatchdog& watchdog_;
  const std::uint64_t ticket_;
};

}  // namespace vlm
