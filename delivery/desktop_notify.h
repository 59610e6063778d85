// Pop-up alerts on the Linux desktop: a freedesktop notification over the
// session bus (sd-bus) with actions to open the alert in the main window
// and to snooze it. Without a session bus or notification service the
// notification is silently skipped.
//
// All bus work happens on one thread of the notifier's own: it connects
// when the first alert comes, sends Notify, listens for ActionInvoked and
// NotificationClosed and runs the snooze timers. Stop (or destruction)
// ends and joins it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vlm {

class ProcessStarter;
class Registry;

struct DesktopAlert {
  std::string configuration;  // the pop-up sender's, handed back on snooze
  std::string message;        // the whole message, handed back on snooze
  std::string open_url;       // what the "open" action opens; empty: nothing
};

struct DesktopNotifyOptions {
  // A D-Bus address; empty: the session bus of the environment
  // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
  std::string bus_address;
  // Starts xdg-open for the "open" action; null: the real starter.
  ProcessStarter* processes = nullptr;
  // Called on the notifier's thread when a snoozed alert is due again.
  std::function<void(const DesktopAlert& alert)> repost;
  std::chrono::milliseconds snooze{std::chrono::minutes(5)};
  // How long a Notify call may take before it counts as no service.
  std::chrono::milliseconds call_timeout{std::chrono::seconds(5)};
};

class DesktopNotifier {
 public:
  explicit DesktopNotifier(DesktopNotifyOptions options);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queues the notification and returns at once: summary "Alert", the tip
  // box's text as body, an expiry from close_time, and the actions.
  void Notify(DesktopAlert alert);
  // Ends the thread; later alerts are dropped. Idempotent.
  void Stop();

  // For tests: notifications the service accepted so far.
  int sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Preferences setting: off only when settings\desktopNotify is "0".
bool DesktopNotifyEnabled(Registry& registry);

}  // namespace vlm
