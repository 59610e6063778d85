/*
 * Computes each run's deadline and keeps the table of runs under way. Workers call Begin and End,
 * which add and remove entries under one mutex. Loop, on the watchdog's own thread, marks expired
 * entries given up and reports them. WatchedPlugins asks GivenUp before each plug-in call of its
 * run, so once Loop marks a run, that run's next call fails without reaching the plug-in.
 */
#include "engine/watchdog.h"

#include <vector>

#include "engine/health_messages.h"
#include "platform/messages.h"

namespace vlm {
namespace {

// The HTTP transfer's own time limit (plugins/http_request.h) and the
// connection's.
constexpr auto kHttpLimit = std::chrono::milliseconds(120'000 + 10'000);
constexpr auto kMargin = std::chrono::seconds(60);

}  // namespace

std::chrono::milliseconds RunDeadline(const AlertRecord& record) {
  // Every gathering attempt, every sending attempt and the failure notice each get one 130 s
  // limit. Example: info_gather_retry 2 and send_retry 1 give 3 + 2 + 1 = 6 limits, so 6 × 130 s +
  // 60 s = 840 s. With no retries there are 3 limits, giving 450 s.
  const int attempts = (record.info_gather_retry + 1) + (record.send_retry + 1) + 1;
  return kHttpLimit * std::max(3, attempts) + kMargin;
}

RunWatchdog::RunWatchdog(std::function<void(const StuckRun&)> stuck, std::chrono::milliseconds tick)
    : stuck_(std::move(stuck)), tick_(tick), thread_([this] { Loop(); }) {}

RunWatchdog::~RunWatchdog() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // stop_ is set under the lock so that Loop cannot miss it between checking its predicate and
    // starting to wait.
    stop_ = true;
  }
  signal_.notify_all();
  thread_.join();
}

std::uint64_t RunWatchdog::Begin(const std::string& id, const std::string& name,
                                 std::chrono::milliseconds deadline) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::uint64_t ticket = next_ticket_++;
  runs_.emplace(ticket,
                Run{id, name, deadline, std::chrono::steady_clock::now() + deadline, false});
  return ticket;
}

bool RunWatchdog::End(std::uint64_t ticket) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = runs_.find(ticket);
  // An unknown or already ended ticket counts as not given up.
  if (it == runs_.end()) return false;
  const bool given_up = it->second.given_up;
  runs_.erase(it);
  return given_up;
}

bool RunWatchdog::GivenUp(std::uint64_t ticket) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = runs_.find(ticket);
  return it != runs_.end() && it->second.given_up;
}

void RunWatchdog::Loop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    signal_.wait_for(lock, tick_, [this] { return stop_; });
    if (stop_) return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<StuckRun> stuck;
    for (auto& [ticket, run] : runs_) {
      // given_up is set under the lock before the run is reported, so each run is reported once,
      // however many ticks pass before End removes it.
      if (!run.given_up && run.until <= now) {
        run.given_up = true;
        stuck.push_back({ticket, run.id, run.name, run.deadline});
      }
    }
    if (stuck.empty()) continue;
    // The lock is released while stuck_ runs, so the callback can call Begin or End without
    // deadlocking, for example while starting a replacement worker.
    lock.unlock();
    for (const StuckRun& run : stuck) stuck_(run);
    lock.lock();
  }
}

bool WatchedPlugins::GivenUp(PluginCallResult* result) const {
  if (!watchdog_.GivenUp(ticket_)) return false;
  // The result describes a plug-in that was found but whose call failed, with the given-up message
  // as its error.
  result->found = true;
  result->ok = false;
  result->error = Message(msg::kRunGivenUp);
  return true;
}

PluginCallResult WatchedPlugins::GetData(const std::string& key, const std::string& configuration) {
  PluginCallResult result;
  if (GivenUp(&result)) return result;
  return inner_.GetData(key, configuration);
}

PluginCallResult WatchedPlugins::Test(const std::string& key, const std::string& configuration,
                                      std::string_view data) {
  PluginCallResult result;
  if (GivenUp(&result)) return result;
  return inner_.Test(key, configuration, data);
}

PluginCallResult WatchedPlugins::Format(const std::string& key, const std::string& configuration,
                                        std::string_view data) {
  PluginCallResult result;
  if (GivenUp(&result)) return result;
  return inner_.Format(key, configuration, data);
}

PluginCallResult WatchedPlugins::Send(const std::string& key, const std::string& configuration,
                                      std::string_view message) {
  PluginCallResult result;
  if (GivenUp(&result)) return result;
  return inner_.Send(key, configuration, message);
}

}  // namespace vlm
