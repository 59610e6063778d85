/*
 * Implements the main window's event queue. Every post goes through Publish, which numbers the
 * event, appends it to a bounded deque under one mutex and wakes waiters on the condition
 * variable. Each GET /events request opens a stream whose chunked provider first writes a hello
 * with the page texts and closed pop-up keys plus the events it starts with, then loops on Wait
 * until it is superseded or closed. Pop-ups also go to the desktop notifier, and a thread-local
 * list lets a run title the pop-ups it posted. Deletions run on a lazily started thread through a
 * deleter that MakeEventStream installs and a DeleterGuard clears.
 */
#include "ui/ui_events.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "delivery/popup_config.h"
#include "platform/messages.h"
#include "platform/uuid.h"
#include "platform/wait_clock.h"
#include "ui/alert_commands.h"
#include "ui/list_messages.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

using Json = nlohmann::json;

// How often a stream looks whether the server stops; and how long a quiet
// stream may be before a comment line checks that the page is still there.
constexpr auto kStreamPoll = std::chrono::milliseconds(250);
// With the 250 ms poll, a quiet stream writes a keep-alive comment once 15 seconds have passed
// since its last write.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Sent as the event stream's `retry` field, the browser's reconnect delay in milliseconds.
constexpr int kReconnectMs = 3000;

// The pop-ups a run posts on its worker, until the run's end names it.
struct PostedOnThisThread {
  std::string instance;  // of the queue they went to
  std::vector<std::uint64_t> seqs;
};
// Each worker thread has its own list. The instance is recorded so that a list filled for another
// queue is reset on the next post rather than mixed in.
thread_local PostedOnThisThread posted_here;
// Caps the list for threads whose posts no run end ever titles.
constexpr size_t kMaxUntitled = 64;

// Alert texts are bytes; a page gets them as UTF-8, with U+FFFD for bytes
// that are not.
std::string Dump(const Json& json) {
  // An indent of -1 gives a single line, which the `data:` field needs; a raw newline would end
  // it.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The id "<instance>-<seq>" comes back as Last-Event-ID or `since`, in the form ParseSeq reads.
// `data` is written as one line. `name` overrides the event's own name, as for "open".
std::string EventText(const std::string& instance, const UiEvent& event,
                      const char* name = nullptr) {
  return "id: " + instance + "-" + std::to_string(event.seq) +
         "\nevent: " + (name != nullptr ? std::string(name) : event.name) +
         "\ndata: " + event.data + "\n\n";
}

// What the page's windows say: every text comes from the string table.
std::string HelloText(const std::string& instance, const std::vector<std::string>& closed) {
  Json texts = {
      {"alert", Message(msg::kUiAlertTitle)},
      {"youHaveAnAlert", Message(msg::kUiYouHaveAnAlert)},
      {"tipHelp", Message(msg::kUiTipHelp)},
      {"messageHelp", Message(msg::kUiMessageHelp)},
      {"snoozeHelp", Message(msg::kUiSnoozeHelp)},
      {"snoozeFor", Message(msg::kUiSnoozeFor)},
      {"minutes", Message(msg::kUiMinutes)},
      {"snooze", Message(msg::kUiSnooze)},
      {"close", Message(msg::kUiClose)},
      {"closeTip", Message(msg::kUiCloseTip)},
      {"badSnooze", Message(msg::kUiBadSnooze)},
      {"closeAll", Message(msg::kPopupCloseAll)},
      {"more", Message(msg::kPopupMore)},
  };
  // The closed keys let a page drop pop-ups that other pages closed while it was away.
  return "retry: " + std::to_string(kReconnectMs) + "\nevent: hello\ndata: " +
         Dump(Json{{"instance", instance}, {"texts", texts}, {"closed", closed}}) + "\n\n";
}

// One page's stream, shared by the answer's content provider and releaser.
struct Stream {
  std::shared_ptr<UiEvents> events;
  UiEvents::Opened opened;
  // Set from the request's `open` parameter when that pop-up is still kept.
  std::optional<UiEvent> open;  // shown as the alert window at once
  bool started = false;
  std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

bool Write(httplib::DataSink& sink, const std::string& text) {
  return sink.write(text.data(), text.size());
}

// The chunked provider calls this again and again. It returns false only when a write fails, which
// ends the response.
bool Provide(Stream& stream, httplib::DataSink& sink) {
  UiEvents& events = *stream.events;
  std::string text;
  // The first call writes the hello, the pop-up to open and the stream's starting events in one
  // chunk.
  if (!stream.started) {
    stream.started = true;
    text = HelloText(events.instance(), events.ClosedPopups());
    if (stream.open) text += EventText(events.instance(), *stream.open, "open");
    for (const UiEvent& event : stream.opened.events) text += EventText(events.instance(), event);
  } else {
    std::vector<UiEvent> list;
    switch (events.Wait(stream.opened.stream, &stream.opened.after, kStreamPoll, &list)) {
      case UiEvents::Next::kEvents:
        for (const UiEvent& event : list) text += EventText(events.instance(), event);
        break;
      case UiEvents::Next::kIdle:
        // A comment line is ignored by the page, but a failed write shows that the page has gone.
        if (std::chrono::steady_clock::now() - stream.last_write >= kKeepAlive) {
          text = ": keep-alive\n\n";
        }
        break;
      // The page learns it gave way, and the response ends.
      case UiEvents::Next::kSuperseded:
        Write(sink, "event: superseded\ndata: {}\n\n");
        sink.done();
        return true;
      case UiEvents::Next::kClosed: sink.done(); return true;
    }
  }
  // Returning true without writing keeps the provider running for another poll.
  if (text.empty()) return true;
  stream.last_write = std::chrono::steady_clock::now();
  return Write(sink, text);
}

// Clears the deleter when the server that set it goes with its handlers.
class DeleterGuard {
 public:
  // Shared by the handler's copies; the last copy to go clears the deleter so the queue's thread
  // stops calling into the host.
  explicit DeleterGuard(std::shared_ptr<UiEvents> events) : events_(std::move(events)) {}
  ~DeleterGuard() { events_->SetAlertDeleter(nullptr); }
  DeleterGuard(const DeleterGuard&) = delete;
  DeleterGuard& operator=(const DeleterGuard&) = delete;

 private:
  std::shared_ptr<UiEvents> events_;
};

}  // namespace

// The instance is the first 8 characters of a new id, so keys from an earlier run fail ParseSeq.
UiEvents::UiEvents(UiEventsOptions options)
    : options_(std::move(options)), instance_(NewId().substr(0, 8)) {
  if (options_.desktop) {
    DesktopNotifyOptions desktop = *options_.desktop;
    // A snoozed desktop alert comes back like a new one.
    desktop.repost = [this](const DesktopAlert& alert) {
      PostPopAlert(alert.configuration, alert.message);
    };
    desktop_ = std::make_unique<DesktopNotifier>(std::move(desktop));
  }
}

UiEvents::~UiEvents() { Close(); }

// With instance "abcd1234", "abcd1234-17" gives 17. "abcd1234-" fails the size check, since at
// least one digit is needed. Another instance or any non-digit fails too. The bound rejects a
// value before `value * 10 + 9` could leave 64 bits, slightly early.
bool UiEvents::ParseSeq(const std::string& instance_seq, std::uint64_t* seq) const {
  if (instance_seq.size() <= instance_.size() + 1 ||
      instance_seq.compare(0, instance_.size(), instance_) != 0 ||
      instance_seq[instance_.size()] != '-') {
    return false;
  }
  std::uint64_t value = 0;
  for (size_t i = instance_.size() + 1; i < instance_seq.size(); ++i) {
    const char c = instance_seq[i];
    if (c < '0' || c > '9' || value > UINT64_MAX / 10 - 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *seq = value;
  return true;
}

// Numbers start at 1; 0 tells callers the queue is closed. Trimming also drops the closed marks of
// pop-ups that leave the deque, so closed_popups_ names only kept events.
std::uint64_t UiEvents::Publish(std::string name, std::string data, std::string* main_window) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return 0;
  const std::uint64_t seq = next_seq_++;
  events_.push_back(UiEvent{seq, std::move(name), std::move(data), false});
  while (events_.size() > options_.max_events) {
    closed_popups_.erase(events_.front().seq);
    events_.pop_front();
  }
  if (main_window != nullptr) *main_window = main_window_;
  // The same variable wakes both Wait and the deletion thread.
  changed_.notify_all();
  return seq;
}

void UiEvents::PostPopAlert(const std::string& configuration, const std::string& message) {
  const PopupConfig config = ReadPopupConfig(configuration);
  const Json data = {
      {"is_tip", config.is_tip},
      {"is_top_most", config.is_top_most},
      {"close_time", config.close_time},
      {"tip", TipBoxText(message)},
      {"message", message},
  };
  std::string open_url;
  const std::uint64_t seq = Publish("popup", Dump(data), &open_url);
  // Posting or notifying after Close does nothing.
  if (seq == 0) return;  // closed
  if (posted_here.instance != instance_) posted_here = {instance_, {}};
  // A thread that posts outside runs (a snoozed desktop alert) keeps few.
  if (posted_here.seqs.size() >= kMaxUntitled) posted_here.seqs.erase(posted_here.seqs.begin());
  posted_here.seqs.push_back(seq);
  // The page opened by the desktop notification's action shows this alert.
  if (!open_url.empty()) open_url += "#alert-" + instance_ + "-" + std::to_string(seq);
  // An unset desktop_enabled means notifications are always wanted.
  if (desktop_ && (!options_.desktop_enabled || options_.desktop_enabled())) {
    desktop_->Notify(DesktopAlert{configuration, message, open_url});
  }
}

// Keys that fail ParseSeq are ignored. Only pop-ups not already closed are marked; `all` ignores
// the keys.
void UiEvents::ClosePopups(const std::vector<std::string>& keys, bool all) {
  Json closed = Json::array();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    std::set<std::uint64_t> wanted;
    for (const std::string& key : keys) {
      std::uint64_t seq = 0;
      if (ParseSeq(key, &seq)) wanted.insert(seq);
    }
    for (const UiEvent& event : events_) {
      if (event.name != "popup" || closed_popups_.count(event.seq) != 0) continue;
      if (!all && wanted.count(event.seq) == 0) continue;
      closed_popups_.insert(event.seq);
      closed.push_back(instance_ + "-" + std::to_string(event.seq));
    }
  }
  // Called after the lock is released, because Publish takes the same mutex.
  if (!closed.empty()) Publish("closed", Dump(Json{{"keys", closed}}));
}

// The set is ordered, so keys come out in ascending sequence.
std::vector<std::string> UiEvents::ClosedPopups() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> keys;
  for (const std::uint64_t seq : closed_popups_) {
    keys.push_back(instance_ + "-" + std::to_string(seq));
  }
  return keys;
}

void UiEvents::TitlePopupsOfThisRun(const std::string& name) {
  if (posted_here.instance != instance_ || posted_here.seqs.empty()) return;
  // The list is cleared after the move so that the next run on this thread starts empty.
  const std::vector<std::uint64_t> seqs = std::move(posted_here.seqs);
  posted_here.seqs.clear();
  Json keys = Json::array();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    for (UiEvent& event : events_) {
      if (event.name != "popup" || std::find(seqs.begin(), seqs.end(), event.seq) == seqs.end()) {
        continue;
      }
      // A page that connects later gets the title with the pop-up itself.
      Json data = Json::parse(event.data, nullptr, false);
      if (data.is_object()) {
        data["title"] = name;
        event.data = Dump(data);
      }
      keys.push_back(instance_ + "-" + std::to_string(event.seq));
    }
  }
  // Published after the lock is released, like in ClosePopups.
  if (!keys.empty()) Publish("titled", Dump(Json{{"keys", keys}, {"title", name}}));
}

void UiEvents::PostEvent(std::string name, std::string data) {
  Publish(std::move(name), std::move(data));
}

void UiEvents::PostAlertDeleted(const std::string& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return;
  deletions_.push_back(id);
  // Started with the first deletion: most runs never need it.
  if (!deletion_thread_.joinable()) deletion_thread_ = std::thread([this] { RunDeletions(); });
  changed_.notify_all();
}

// Each id is taken under mutex_. The deleter runs without mutex_ but under deleter_mutex_, so
// SetAlertDeleter waits for a running deletion. After that the pages are told. Once closed, ids
// still queued are dropped.
void UiEvents::RunDeletions() {
  for (;;) {
    std::string id;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return closed_ || !deletions_.empty(); });
      if (closed_) return;
      id = std::move(deletions_.front());
      deletions_.pop_front();
    }
    {
      std::lock_guard<std::mutex> running(deleter_mutex_);
      if (deleter_) deleter_(id);
    }
    Publish("deleted", Dump(Json{{"id", id}}));
  }
}

void UiEvents::SetAlertDeleter(std::function<void(const std::string& id)> deleter) {
  std::lock_guard<std::mutex> running(deleter_mutex_);
  deleter_ = std::move(deleter);
}

void UiEvents::SetMainWindowAddress(std::string address) {
  std::lock_guard<std::mutex> guard(mutex_);
  main_window_ = std::move(address);
}

// Example: with kept events 5 to 9 and `since` "<instance>-7", events 8 and 9 are sent. With an
// unparseable `since`, only pop-ups never delivered are sent. Closed pop-ups are skipped either
// way. `after` becomes the last number issued, so Wait returns only newer events.
UiEvents::Opened UiEvents::OpenStream(const std::string& since) {
  std::uint64_t after = 0;
  const bool resumed = ParseSeq(since, &after);
  std::lock_guard<std::mutex> guard(mutex_);
  Opened opened;
  if (closed_) return opened;
  for (UiEvent& event : events_) {
    const bool wanted = resumed ? event.seq > after : !event.delivered && event.name == "popup";
    if (!wanted || closed_popups_.count(event.seq) != 0) continue;
    event.delivered = true;
    opened.events.push_back(event);
  }
  opened.after = next_seq_ - 1;
  // Stream numbers rise, so the map is ordered oldest first.
  opened.stream = next_stream_++;
  streams_[opened.stream] = false;
  // The oldest streams give way; each holds one of the server's threads.
  size_t live = 0;
  for (const auto& [id, superseded] : streams_) live += superseded ? 0 : 1;
  for (auto& [id, superseded] : streams_) {
    if (live <= options_.max_streams) break;
    if (!superseded) {
      superseded = true;
      --live;
    }
  }
  changed_.notify_all();
  return opened;
}

// Waits at most `wait`. A stream no longer in the map reads as superseded. Events trimmed before a
// slow stream asks for them are lost to it, and kIdle comes back when none of the newer ones are
// still kept.
UiEvents::Next UiEvents::Wait(std::uint64_t stream, std::uint64_t* after,
                              std::chrono::milliseconds wait, std::vector<UiEvent>* events) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto state = [&] {
    if (closed_) return Next::kClosed;
    const auto found = streams_.find(stream);
    if (found == streams_.end() || found->second) return Next::kSuperseded;
    return next_seq_ - 1 > *after ? Next::kEvents : Next::kIdle;
  };
  WaitFor(changed_, lock, wait, [&] { return state() != Next::kIdle; });
  const Next next = state();
  if (next != Next::kEvents) return next;
  for (UiEvent& event : events_) {
    if (event.seq <= *after) continue;
    event.delivered = true;
    events->push_back(event);
  }
  *after = next_seq_ - 1;
  return events->empty() ? Next::kIdle : Next::kEvents;
}

// Called by the response's releaser when the answer ends.
void UiEvents::CloseStream(std::uint64_t stream) {
  std::lock_guard<std::mutex> guard(mutex_);
  streams_.erase(stream);
}

// Only kept pop-ups are found. Marking one delivered stops OpenStream from sending it to a later
// page that does not resume.
std::optional<UiEvent> UiEvents::Find(const std::string& instance_seq) {
  std::uint64_t seq = 0;
  if (!ParseSeq(instance_seq, &seq)) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex_);
  for (UiEvent& event : events_) {
    if (event.seq == seq && event.name == "popup") {
      event.delivered = true;
      return event;
    }
  }
  return std::nullopt;
}

// Counts the streams not superseded.
size_t UiEvents::open_streams() {
  std::lock_guard<std::mutex> guard(mutex_);
  size_t live = 0;
  for (const auto& [id, superseded] : streams_) live += superseded ? 0 : 1;
  return live;
}

std::vector<UiEvent> UiEvents::Events() {
  std::lock_guard<std::mutex> guard(mutex_);
  return {events_.begin(), events_.end()};
}

// Waking under the lock lets the deletion thread see `closed_` and return before the join. The
// deleter is cleared next, then the notifier stops. A second call finds nothing left to join.
void UiEvents::Close() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Only posts start the thread, and none do once closed.
  if (deletion_thread_.joinable()) deletion_thread_.join();
  SetAlertDeleter(nullptr);
  if (desktop_) desktop_->Stop();
}

std::shared_ptr<UiEvents> MakeMainWindowEvents(Registry& registry) {
  UiEventsOptions options;
  options.desktop = DesktopNotifyOptions{};
  // Captures the registry by reference, so the registry must outlive the queue.
  options.desktop_enabled = [&registry] { return DesktopNotifyEnabled(registry); };
  return std::make_shared<UiEvents>(std::move(options));
}

UiHandler MakePopupCloser(PageContext& context) {
  const std::shared_ptr<UiEvents> events = context.host->events;
  return [events](const httplib::Request& req, httplib::Response& res) {
    if (!events) {
      res.status = 404;
      return;
    }
    std::vector<std::string> keys;
    // Every repeated `key` field is collected.
    const auto [first, last] = req.params.equal_range("key");
    for (auto it = first; it != last; ++it) keys.push_back(it->second);
    events->ClosePopups(keys, req.get_param_value("all") == "1");
    res.status = 204;
  };
}

UiHandler MakeEventStream(PageContext& context) {
  const std::shared_ptr<UiEvents> events = context.host->events;
  if (!events) {
    // No queue: pages are told not to try again (204 ends an EventSource).
    return [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
  }
  WebUiHost* host = context.host;
  std::mutex* command_mutex = context.command_mutex;
  // Captures the host and lock pointers, which must outlive the queue's use of this deleter. Ids
  // that fail IsAlertId are skipped, and the deletion's error is not reported.
  events->SetAlertDeleter([host, command_mutex](const std::string& id) {
    // Under the commands' lock, like a delete from the list.
    std::lock_guard<std::mutex> changing(*command_mutex);
    std::string error;
    if (IsAlertId(id)) DeleteAlert(*host, id, nullptr, &error);
  });
  auto guard = std::make_shared<DeleterGuard>(events);
  return [events, guard](const httplib::Request& req, httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    stream->events = events;
    // The browser's own reconnect names the last event; a page that was
    // reloaded or left passes what it saw last as `since`.
    const std::string since = req.has_header("Last-Event-ID")
                                  ? req.get_header_value("Last-Event-ID")
                                  : req.get_param_value("since");
    stream->opened = events->OpenStream(since);
    if (req.has_param("open")) stream->open = events->Find(req.get_param_value("open"));
    // Asks a reverse proxy that honours this header not to buffer the stream.
    res.set_header("X-Accel-Buffering", "no");
    // The releaser removes the stream from the queue's map once the response ends.
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) { return Provide(*stream, sink); },
        [stream](bool) { stream->events->CloseStream(stream->opened.stream); });
  };
}

}  // namespace vlm
