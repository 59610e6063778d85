// The main window's message queue. Engine workers and the pop-up sender
// post to it and return at once; every open page of the web UI receives the
// events by Server-Sent Events (GET /events), and pop-ups also go to the
// desktop's notification service.
//
// A bounded number of pages stream at once (each stream holds one of the
// server's few threads); a new page closes the oldest stream, and that page
// connects again when the user comes back to it. Events are numbered within
// this run (the `instance`), kept in a bounded queue, and a page that
// reconnects gets the ones it missed. A pop-up posted while no page was
// open goes to the next page that connects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery/desktop_notify.h"
#include "engine/ui_sink.h"
#include "platform/registry.h"
#include "ui/page_context.h"

namespace vlm {

struct UiEvent {
  std::uint64_t seq = 0;
  std::string name;        // "popup", "deleted" or what PostEvent names
  std::string data;        // JSON
  bool delivered = false;  // written to a stream at least once
};

struct UiEventsOptions {
  size_t max_events = 64;  // kept for pages that reconnect
  size_t max_streams = 4;  // open event streams; the oldest gives way
  // Null: no desktop notifications.
  std::optional<DesktopNotifyOptions> desktop;
  // Asked at each pop-up whether the desktop notification is wanted.
  std::function<bool()> desktop_enabled;
};

class UiEvents : public UiMessageSink {
 public:
  explicit UiEvents(UiEventsOptions options = {});
  // Close().
  ~UiEvents() override;
  UiEvents(const UiEvents&) = delete;
  UiEvents& operator=(const UiEvents&) = delete;

  // The sink: both return at once. The deletion itself runs on the queue's
  // own thread through the deleter.
  void PostAlertDeleted(const std::string& id) override;
  void PostPopAlert(const std::string& configuration, const std::string& message) override;
  // Any other news for the open pages (`data` is JSON); returns at once.
  void PostEvent(std::string name, std::string data);

  // Pop-ups closed in one page close in every page: the queue remembers
  // them (a page that comes back or reloads drops them) and tells the
  // open pages ("closed", with their keys). `keys` are "<instance>-<seq>";
  // others are ignored. `all` closes every kept pop-up.
  void ClosePopups(const std::vector<std::string>& keys, bool all = false);
  // Keys of the kept pop-ups that were closed.
  std::vector<std::string> ClosedPopups();
  // The run that ends on this thread named the notification whose pop-ups
  // it posted: they take its name as their title ("titled" to the pages).
  void TitlePopupsOfThisRun(const std::string& name);

  // Deletes a notification the engine found expired; set by the web UI as it
  // starts. Setting another (or an empty one) waits for a deletion under way.
  void SetAlertDeleter(std::function<void(const std::string& id)> deleter);
  // The main window's address, for the desktop notification's "open"
  // action (without the token: command lines are visible to other users).
  void SetMainWindowAddress(std::string address);

  // Streams. Open returns the stream's number and the events it starts
  // with: those after `since` ("<instance>-<seq>", the last event an
  // earlier stream of this run gave the page), else the pop-ups no page has
  // had yet.
  struct Opened {
    std::uint64_t stream = 0;
    std::uint64_t after = 0;  // what Wait continues from
    std::vector<UiEvent> events;
  };
  Opened OpenStream(const std::string& since);
  enum class Next { kEvents, kIdle, kSuperseded, kClosed };
  // Waits at most `wait` for events after `*after`; moves `*after` on.
  Next Wait(std::uint64_t stream, std::uint64_t* after, std::chrono::milliseconds wait,
            std::vector<UiEvent>* events);
  void CloseStream(std::uint64_t stream);
  // The event `seq` when it is still kept.
  std::optional<UiEvent> Find(const std::string& instance_seq);
  size_t open_streams();

  // Ends every stream, the queue's thread and the desktop notifications;
  // later posts are dropped. Call it before the WebUi that set the deleter
  // goes. Idempotent.
  void Close();

  const std::string& instance() const { return instance_; }
  // Every event still kept, oldest first.
  std::vector<UiEvent> Events();

 private:
  // The event's number (0 once closed); `main_window` gets the address.
  std::uint64_t Publish(std::string name, std::string data, std::string* main_window = nullptr);
  void RunDeletions();
  bool ParseSeq(const std::string& instance_seq, std::uint64_t* seq) const;

  const UiEventsOptions options_;
  const std::string instance_;
  std::unique_ptr<DesktopNotifier> desktop_;

  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  bool closed_ = false;
  std::uint64_t next_seq_ = 1;
  std::deque<UiEvent> events_;
  std::set<std::uint64_t> closed_popups_;
  std::uint64_t next_stream_ = 1;
  std::map<std::uint64_t, bool> streams_;  // stream -> superseded (ordered: oldest first)
  std::string main_window_;
  std::deque<std::string> deletions_;
  std::thread deletion_thread_;

  std::mutex deleter_mutex_;  // held while the deleter runs
  std::function<void(const std::string& id)> deleter_;
};

// The running program's queue: desktop notifications on the session bus,
// unless the Preferences turn them off (settings\desktopNotify "0", read at
// each pop-up).
std::shared_ptr<UiEvents> MakeMainWindowEvents(Registry& registry);

// GET /events: the stream of host->events to one page, or 204 (no more
// tries) when the host has no queue. Makes the queue's deleter delete under
// the commands' lock, like a delete from the list, for as long as the
// handler lives.
UiHandler MakeEventStream(PageContext& context);

// POST /popups/close: closes the pop-ups named by the `key` fields, or
// every one with all=1, in every page (204; 404 without a queue).
UiHandler MakePopupCloser(PageContext& context);

}  // namespace vlm
