/*
 * Shows alerts as freedesktop notifications from one worker thread that alone uses the sd-bus
 * connection. Notify appends to a mutex-guarded queue, starts the thread on the first alert and
 * bumps an eventfd. Run swaps the queue out, connects only when there is something to send, sends
 * each alert, dispatches incoming signals, reposts due snoozes and then polls the eventfd and bus
 * descriptor with a timeout from WaitMs. Only pending, stop and the atomic sent counter cross
 * threads; the bus, slots, tracked ids and snooze timers stay on the worker. Stop sets the flag,
 * wakes the loop and joins it unless called from the worker itself.
 */
#include "delivery/desktop_notify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "delivery/popup_config.h"
#include "platform/bus_handles.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"
#include "settings/settings_store.h"

namespace vlm {
namespace {

// Both the destination of calls and the required sender, path and interface of the matched
// signals.
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kAppName[] = "Velmorant";
// Message numbers resolved through Message() each time an alert is sent.
constexpr int kAlertSummary = 710;  // "Alert"
constexpr int kOpenLabel = 3362;    // "Open"
constexpr int kSnoozeLabel = 3363;  // "Snooze 5 minutes"
// Notifications whose actions we still answer; older ones are forgotten.
constexpr size_t kMaxTracked = 64;
// Alerts waiting for the thread; a flood beyond this is dropped.
constexpr size_t kMaxPending = 64;

// sd_bus_error has no destructor of its own.
struct BusError {
  // Starts empty so sd_bus_call can fill it; freeing an unset error is harmless.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

// Servers that understand body markup would take "<" and "&" in an alert
// for markup; they get the text escaped.
std::string EscapeMarkup(const std::string& text) {
  // Only "&", "<" and ">" are replaced; quotes pass through unchanged.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;

}  // namespace

struct DesktopNotifier::Impl {
  // The eventfd is non-blocking so the drain loop in Run stops once the counter is zero; if it
  // cannot be created, Notify refuses every alert.
  explicit Impl(DesktopNotifyOptions o)
      : options(std::move(o)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Run();
  // Adds one to the eventfd counter, which makes poll in Run return; the write result is
  // deliberately ignored.
  void Wake() {
    const std::uint64_t one = 1;
    if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
  }
  bool Connect();
  // Slots go before the bus they belong to; tracked ids are meaningless on a new connection, so
  // they are forgotten too.
  void Drop() {
    action_slot.reset();
    closed_slot.reset();
    bus.reset();
    tracked.clear();
  }
  void Send(const DesktopAlert& alert);
  void Dispatch();
  void FireDueSnoozes();
  int WaitMs();
  void OnAction(std::uint32_t id, const std::string& action);

  // Static trampolines for sd-bus; `self` is the Impl registered in Connect, and returning 0 lets
  // other handlers see the signal.
  static int ActionInvoked(sd_bus_message* message, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(message, "us", &id, &action) >= 0 && action != nullptr) {
      static_cast<Impl*>(self)->OnAction(id, action);
    }
    return 0;
  }
  static int NotificationClosed(sd_bus_message* message, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (sd_bus_message_read(message, "uu", &id, &reason) >= 0) {
      // Once the service reports a close, later actions for that id are ignored.
      static_cast<Impl*>(self)->tracked.erase(id);
    }
    return 0;
  }

  const DesktopNotifyOptions options;
  UniqueFd wake;

  std::mutex mutex;  // pending and stop
  std::deque<DesktopAlert> pending;
  bool stop = false;
  // Read from other threads through sent(), hence atomic.
  std::atomic<int> sent{0};
  std::thread thread;

  // The thread's own.
  BusPtr bus;
  BusSlotPtr action_slot;
  BusSlotPtr closed_slot;
  bool markup = false;
  std::map<std::uint32_t, DesktopAlert> tracked;
  // Snooze due times in insertion order; WaitMs takes the earliest.
  std::vector<std::pair<Clock::time_point, DesktopAlert>> snoozed;
};

// With an explicit address each setup step runs only if the one before succeeded, and the first
// negative result ends the attempt.
bool DesktopNotifier::Impl::Connect() {
  sd_bus* raw = nullptr;
  int r = 0;
  if (options.bus_address.empty()) {
    r = sd_bus_open_user(&raw);
  } else {
    r = sd_bus_new(&raw);
    if (r >= 0) {
      r = sd_bus_set_address(raw, options.bus_address.c_str());
      if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
      if (r >= 0) r = sd_bus_start(raw);
    }
  }
  // Taken over before checking `r`, so a partially built bus is released on failure too.
  BusPtr opened(raw);
  if (r < 0) return false;
  // Only the service's own signals count: another client of the bus must
  // not be able to open or snooze our alerts.
  sd_bus_slot* action = nullptr;
  sd_bus_slot* closed = nullptr;
  // If the second match fails only the first slot exists; unreferencing a null slot is a no-op.
  if (sd_bus_match_signal(opened.get(), &action, kService, kPath, kService, "ActionInvoked",
                          &Impl::ActionInvoked, this) < 0 ||
      sd_bus_match_signal(opened.get(), &closed, kService, kPath, kService, "NotificationClosed",
                          &Impl::NotificationClosed, this) < 0) {
    sd_bus_slot_unref(action);
    return false;
  }
  action_slot.reset(action);
  closed_slot.reset(closed);

  // A failed capabilities query still leaves a usable connection, just with plain-text bodies.
  markup = false;
  BusError error;
  sd_bus_message* reply_raw = nullptr;
  // Milliseconds to the microseconds sd-bus expects: the default 5000 ms becomes 5,000,000.
  const std::uint64_t timeout =
      static_cast<std::uint64_t>(options.call_timeout.count()) * 1000;  // microseconds
  BusMessagePtr call;
  sd_bus_message* call_raw = nullptr;
  if (sd_bus_message_new_method_call(opened.get(), &call_raw, kService, kPath, kService,
                                     "GetCapabilities") >= 0) {
    call.reset(call_raw);
    if (sd_bus_call(opened.get(), call.get(), timeout, &error.error, &reply_raw) >= 0) {
      BusMessagePtr reply(reply_raw);
      char** capabilities = nullptr;
      // The string array and each entry belong to the caller, so both levels are freed.
      if (sd_bus_message_read_strv(reply.get(), &capabilities) >= 0 && capabilities != nullptr) {
        for (char** c = capabilities; *c != nullptr; ++c) {
          if (std::string_view(*c) == "body-markup") markup = true;
          free(*c);
        }
        free(capabilities);
      }
    }
  }
  bus = std::move(opened);
  return true;
}

void DesktopNotifier::Impl::Send(const DesktopAlert& alert) {
  // Reads the popup configuration per alert, so its expiry and urgency follow that alert's sender.
  const PopupConfig config = ReadPopupConfig(alert.configuration);
  std::string body = TipBoxText(alert.message);
  if (markup) body = EscapeMarkup(body);
  // The tip box's own closing time; an alert window, or a tip box that
  // never closes, stays until the user acts (0: never expires).
  const std::int32_t expire = config.is_tip && config.close_time > 0
                                  ? std::min(config.close_time, kMaxCloseTime) * 1000
                                  : 0;
  const std::string open_label = Message(kOpenLabel);
  const std::string snooze_label = Message(kSnoozeLabel);

  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw, kService, kPath, kService, "Notify") < 0) {
    return;
  }
  BusMessagePtr call(raw);
  // Key and label pairs, terminated by null for the strv; "default" is what clicking the
  // notification body invokes, and it shares the "Open" label.
  const char* actions[] = {"default", open_label.c_str(),   "open", open_label.c_str(),
                           "snooze",  snooze_label.c_str(), nullptr};
  // Notify arguments: app name, replaces-id 0 for a new notification, no icon, summary, body.
  int r = sd_bus_message_append(call.get(), "susss", kAppName, 0u, "", Message(kAlertSummary),
                                body.c_str());
  if (r >= 0) r = sd_bus_message_append_strv(call.get(), const_cast<char**>(actions));
  // Urgency: critical for an alert window meant to stay on top.
  if (r >= 0) {
    // A hints dictionary with one entry: urgency byte 2 (critical) or 1 (normal).
    r = sd_bus_message_append(call.get(), "a{sv}", 1, "urgency", "y",
                              static_cast<unsigned>(config.is_top_most ? 2 : 1));
  }
  if (r >= 0) r = sd_bus_message_append(call.get(), "i", expire);
  if (r < 0) return;
  BusError error;
  sd_bus_message* reply_raw = nullptr;
  const std::uint64_t timeout = static_cast<std::uint64_t>(options.call_timeout.count()) * 1000;
  // A failed or timed-out call drops the alert without retry or reconnect.
  if (sd_bus_call(bus.get(), call.get(), timeout, &error.error, &reply_raw) < 0) return;
  BusMessagePtr reply(reply_raw);
  std::uint32_t id = 0;
  if (sd_bus_message_read(reply.get(), "u", &id) < 0) return;
  sent.fetch_add(1);
  // Overwrites any earlier alert under the same id; the map is ordered by id, so pruning keeps the
  // 64 highest ids.
  tracked[id] = alert;
  while (tracked.size() > kMaxTracked) tracked.erase(tracked.begin());
}

// Runs inside sd_bus_process on the worker, so tracked and snoozed need no lock.
void DesktopNotifier::Impl::OnAction(std::uint32_t id, const std::string& action) {
  const auto found = tracked.find(id);
  if (found == tracked.end()) return;
  // Copied because the snooze branch erases the map entry it came from.
  const DesktopAlert alert = found->second;
  if (action == "snooze") {
    tracked.erase(found);
    // Erasing first means a second snooze click on the same notification does nothing.
    snoozed.emplace_back(Clock::now() + options.snooze, alert);
    return;
  }
  // The entry stays tracked, so "open" can be used again; a start failure is ignored.
  if ((action == "default" || action == "open") && !alert.open_url.empty()) {
    // Detached and not waited for: some browsers keep xdg-open until they end.
    ProcessStarter& starter = options.processes ? *options.processes : RealProcessStarter();
    std::unique_ptr<Process> process;
    std::string error;
    starter.Start(StartRequest{"xdg-open", {alert.open_url}, true}, &process, &error);
  }
}

// sd_bus_process returns positive while it did work and 0 when idle, so this drains everything
// queued.
void DesktopNotifier::Impl::Dispatch() {
  while (bus) {
    const int r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) {
      Drop();  // the bus went away; the next alert connects again
      return;
    }
    if (r == 0) return;
  }
}

// Due alerts are collected before any repost runs, so repost cannot disturb the iteration over
// snoozed.
void DesktopNotifier::Impl::FireDueSnoozes() {
  const Clock::time_point now = Clock::now();
  std::vector<DesktopAlert> due;
  for (auto it = snoozed.begin(); it != snoozed.end();) {
    if (it->first <= now) {
      due.push_back(std::move(it->second));
      it = snoozed.erase(it);
    } else {
      ++it;
    }
  }
  for (const DesktopAlert& alert : due) {
    if (options.repost) options.repost(alert);
  }
}

// -1 means wait forever when neither a snooze nor the bus needs a timer.
int DesktopNotifier::Impl::WaitMs() {
  Clock::time_point until = Clock::time_point::max();
  for (const auto& entry : snoozed) until = std::min(until, entry.first);
  std::uint64_t bus_until = UINT64_MAX;
  // UINT64_MAX from sd_bus_get_timeout means the bus has no deadline.
  if (bus && sd_bus_get_timeout(bus.get(), &bus_until) >= 0 && bus_until != UINT64_MAX) {
    // Absolute CLOCK_MONOTONIC microseconds, the steady clock's own base.
    until = std::min(until, Clock::time_point(std::chrono::microseconds(bus_until)));
  }
  if (until == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  // The +1 rounds truncated milliseconds up so poll does not return just before the deadline: 2.4
  // ms left gives 2, then 3; the result is held to 0 to 60 s.
  return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
}

void DesktopNotifier::Impl::Run() {
  for (;;) {
    std::deque<DesktopAlert> batch;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (stop) break;
      // Swapping takes the whole queue while holding the lock only briefly.
      batch.swap(pending);
    }
    // If connecting fails the batch is dropped, since Send needs a bus.
    if (!batch.empty() && !bus) Connect();
    for (const DesktopAlert& alert : batch) {
      if (bus) Send(alert);
    }
    Dispatch();
    FireDueSnoozes();

    pollfd fds[2] = {{wake.get(), POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    if (bus) {
      const int events = sd_bus_get_events(bus.get());
      // A negative event mask falls back to waiting for input.
      fds[1] = {sd_bus_get_fd(bus.get()), static_cast<short>(events < 0 ? POLLIN : events), 0};
      count = 2;
    }
    ::poll(fds, count, WaitMs());
    // Reads until EAGAIN to reset the counter, so the next poll blocks again.
    std::uint64_t drained = 0;
    while (::read(wake.get(), &drained, sizeof drained) > 0) {
    }
  }
  // Releases the bus on the worker, the only thread that used it.
  Drop();
}

DesktopNotifier::DesktopNotifier(DesktopNotifyOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

DesktopNotifier::~DesktopNotifier() { Stop(); }

void DesktopNotifier::Notify(DesktopAlert alert) {
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    // Refused when stopped, without an eventfd, or with 64 alerts already waiting.
    if (impl_->stop || !impl_->wake.valid() || impl_->pending.size() >= kMaxPending) return;
    impl_->pending.push_back(std::move(alert));
    // Started with the first alert, so that a run without pop-ups keeps no
    // thread and opens no bus.
    if (!impl_->thread.joinable())
      impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  }
  // Woken outside the lock; the thread re-reads the queue under it anyway.
  impl_->Wake();
}

void DesktopNotifier::Stop() {
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->stop = true;
  }
  impl_->Wake();
  // Skipped on the worker itself, for example when repost leads to Stop, since a thread cannot
  // join itself.
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    impl_->thread.join();
  }
}

int DesktopNotifier::sent() const { return impl_->sent.load(); }

bool DesktopNotifyEnabled(Registry& registry) {
  std::string value;
  // A missing value counts as enabled; only the exact text "0" disables.
  return !registry.GetValue(SettingsKey("settings"), "desktopNotify", &value) || value != "0";
}

}  // namespace vlm
