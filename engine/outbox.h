// The outbox: alert messages whose sender failed after the notification's
// own retries (the pipeline's retries and failure notice come first and stay
// as they are). Each waits in a journal in the data folder, db/outbox.jnl,
// and is sent again with backoff (1, 5, 15, 60 minutes, then hourly) for
// `hours`; a later success is logged "delivered late" with the delay.
//
// The journal survives restarts: every change is one append of one record
// (added, tried, done) carrying its own checksum, so a torn or damaged
// record is skipped when the journal is read, never taken for another; it is
// rewritten whole (atomically) when done records pile up. Bounded by `max`
// messages, the oldest dropped with its whole text in the activity log. An
// outbox that cannot be written puts the alert in the activity log in full:
// nothing leaves without a line.
//
// Every delivery attempt (a run's sender, a retry from here) is remembered,
// the newest 500, for the delivery log page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/alert_record.h"
#include "engine/run_report.h"
#include "platform/disk.h"
#include "platform/timestamp.h"
#include "plugins/plugin_calls.h"

namespace vlm {

struct OutboxMessage {
  std::uint64_t seq = 0;  // unique in this outbox, in order of arrival
  std::string id;         // the notification
  std::string name;
  PluginSlot sender;
  std::string message;  // the alert message as the sender was handed it
  TimeStamp created = 0;
  int attempts = 0;  // retries made from the outbox
  TimeStamp next_try = 0;
  std::string reason;  // the newest failure's first line
};

struct DeliveryAttempt {
  TimeStamp time = 0;
  std::string id;
  std::string name;
  std::string sender;  // plug-in key
  bool ok = false;
  bool from_outbox = false;
  std::string reason;  // why it failed, or for a late delivery the delay
};

struct OutboxSettings {
  Disk* disk = nullptr;
  std::string data_folder;
  PipelinePlugins* plugins = nullptr;                // for the retries
  int hours = 24;                                    // `health\outboxHours`
  int max = 10'000;                                  // `health\outboxMax`
  std::function<void(const std::string& line)> log;  // the activity log
  // The outbox holds `count` messages of the notification now.
  std::function<void(const std::string& id, const std::string& name, int count)> counted;
  // How often the retry thread looks for due messages.
  std::chrono::milliseconds tick{1000};
};

// The wait before retry number `attempts` + 1: 1, 5, 15, 60 minutes, then
// hourly.
TimeStamp OutboxBackoff(int attempts);
// The wait before the next try after a failure that gave `reason`: the
// backoff, or longer when the service said when to come back (a sender's
// " (retry after: N)" in seconds); at most a day.
TimeStamp OutboxWait(int attempts, std::string_view reason);
// "2 h 03 min 05 s", "4 min 10 s", "12 s".
std::string DescribeDelay(TimeStamp ticks);

class Outbox : public RunObserver {
 public:
  // Reads the journal (skipping damaged records with one line in the log).
  explicit Outbox(OutboxSettings settings);
  ~Outbox() override;  // ends the retry thread
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Tells `counted` what the journal held and starts the retry thread.
  // Without it, RetryDue does the work (tests).
  void Start();

  // Records the run's delivery attempt; a message its sender failed to take
  // goes into the outbox.
  void RunEnded(const RunReport& report) override;
  // Keeps the message. False when the journal cannot be written: the
  // message went to the activity log in full instead.
  bool Add(const std::string& id, const std::string& name, const PluginSlot& sender,
           const std::string& message, const std::string& reason);
  // Sends every message whose time came; returns how many went out.
  int RetryDue();
  // The message is tried at the next tick (false: no such message).
  bool RetryNow(std::uint64_t seq);
  // Drops the message with a line in the activity log.
  bool Discard(std::uint64_t seq);

  std::vector<OutboxMessage> Waiting() const;
  std::vector<DeliveryAttempt> Attempts() const;  // newest first
  size_t size() const;

 private:
  std::string JournalPath() const;
  void Load();
  // Under lock_: one record appended; false when it could not be.
  bool AppendLocked(const std::string& record, std::string* error);
  void CompactLocked();
  void RemoveLocked(std::map<std::uint64_t, OutboxMessage>::iterator it);
  void NoteAttempt(DeliveryAttempt attempt);
  int CountFor(const std::string& id) const;  // under lock_
  void Counted(const std::string& id, const std::string& name);
  void RetryLoop();

  const OutboxSettings settings_;
  mutable std::mutex lock_;
  std::map<std::uint64_t, OutboxMessage> messages_;
  std::uint64_t next_seq_ = 1;
  int done_records_ = 0;  // in the journal since it was last written whole
  std::deque<DeliveryAttempt> attempts_;
  std::set<std::uint64_t> sending_;  // taken by a retry under way

  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
  bool wake_ = false;
  std::thread thread_;
};

}  // namespace vlm
