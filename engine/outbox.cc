/*
 * Keeps failed alert messages in memory in messages_, keyed by arrival sequence, and mirrors each
 * change as one checksummed journal record, so Load rebuilds the same map after a restart and
 * compacts it to added records only. Add and RunEnded put messages in; RetryDue, run by the thread
 * Start launches or called directly, marks due messages in sending_, sends them without holding
 * lock_, then under the lock removes a success or appends a tried record with the next wait.
 * sending_ keeps Add's bounding, expiry and Discard away from a message under retry. Add, RetryDue
 * and Discard write log lines and call counted only after releasing lock_.
 */
#include "engine/outbox.h"

#include <algorithm>
#include <cinttypes>

#include "engine/health_messages.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/run_context.h"

namespace vlm {
namespace {

constexpr char kJournalFile[] = "outbox.jnl";
// A journal larger than this is not read (it would hold far more than the
// bound allows).
constexpr size_t kMaxJournal = 512u * 1024 * 1024;
// At most this many delivery attempts are remembered, and compaction needs at least this many done
// records.
constexpr size_t kKeptAttempts = 500;
constexpr int kMinDoneBeforeCompaction = 64;

// Two lowercase digits per byte, so no stored byte can be a tab or newline that would split a
// record.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Fails on an odd length or a non-hex digit; `out` may then hold a partial result.
bool Unhex(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  out->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// FNV-1a, 64 bits: enough to tell a torn or damaged record from a whole one.
std::string Checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return StrPrintf("%016" PRIx64, hash);
}

// Load splits a line at its last tab and checks the checksum of everything before it.
std::string Sealed(std::string body) {
  const std::string sum = Checksum(body);
  return body + "\t" + sum + "\n";
}

// An empty line gives one empty field; "A\t\tB" gives three, the middle one empty.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::int64_t Number(std::string_view text) {
  // Copied because a string_view need not end in a null; text that is not a number reads as 0.
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

std::string AddedRecord(const OutboxMessage& m) {
  // Eleven fields, the count Load checks for "A"; numbers are decimal, strings hex. The attempts,
  // next try and reason it carries are current, so compaction needs no tried records.
  return Sealed("A\t" + std::to_string(m.seq) + "\t" + std::to_string(m.created) + "\t" +
                std::to_string(m.attempts) + "\t" + std::to_string(m.next_try) + "\t" + Hex(m.id) +
                "\t" + Hex(m.name) + "\t" + Hex(m.sender.key) + "\t" + Hex(m.sender.configuration) +
                "\t" + Hex(m.message) + "\t" + Hex(m.reason));
}

std::string TriedRecord(const OutboxMessage& m) {
  // Five fields, as Load checks for "T"; "D" below has two.
  return Sealed("T\t" + std::to_string(m.seq) + "\t" + std::to_string(m.attempts) + "\t" +
                std::to_string(m.next_try) + "\t" + Hex(m.reason));
}

std::string DoneRecord(std::uint64_t seq) { return Sealed("D\t" + std::to_string(seq)); }

}  // namespace

// Attempts 0, 1, 2 give 1, 5 and 15 minutes, 3 and above 60; negative counts act as 0.
TimeStamp OutboxBackoff(int attempts) {
  static constexpr int kMinutes[] = {1, 5, 15, 60};
  const int index = std::clamp(attempts, 0, 3);
  return kMinutes[index] * kTicksPerMinute;
}

TimeStamp OutboxWait(int attempts, std::string_view reason) {
  const TimeStamp backoff = OutboxBackoff(attempts);
  // The hint's own words, without its value: " (retry after: ".
  const std::string hint = FormatMessage(msg::kOutboxRetryAfterHint, "");
  // The text up to and including its last colon; with no colon rfind gives npos, npos + 1 is 0,
  // the lead is empty and the plain backoff is used.
  const std::string_view lead = std::string_view(hint).substr(0, hint.rfind(':') + 1);
  // The last occurrence in the reason is the one read.
  const size_t at = lead.empty() ? std::string_view::npos : reason.rfind(lead);
  if (at == std::string_view::npos) return backoff;
  long long seconds = 0;
  size_t i = at + lead.size();
  while (i < reason.size() && reason[i] == ' ') ++i;
  const size_t digits = i;
  // Reading stops once the value reaches a day's seconds. With attempts 0, " (retry after: 120)"
  // waits max(1 min, 120 s) = 120 s, while " (retry after: 30)" keeps the 1-minute backoff.
  for (; i < reason.size() && reason[i] >= '0' && reason[i] <= '9' && seconds < 86400; ++i) {
    seconds = seconds * 10 + (reason[i] - '0');
  }
  if (i == digits) return backoff;  // a date, or nothing we can read
  return std::max<TimeStamp>(backoff, std::min<long long>(seconds, 86400) * kTicksPerSecond);
}

std::string DescribeDelay(TimeStamp ticks) {
  // Negative delays count as 0; 7385 s gives "2 h 03 min 05 s".
  const long long seconds = std::max<TimeStamp>(0, ticks) / kTicksPerSecond;
  const long long h = seconds / 3600;
  const long long m = seconds / 60 % 60;
  const long long s = seconds % 60;
  if (h > 0) return StrPrintf("%lld h %02lld min %02lld s", h, m, s);
  if (m > 0) return StrPrintf("%lld min %02lld s", m, s);
  return StrPrintf("%lld s", s);
}

// Loading here lets Waiting and size show the journal before Start.
Outbox::Outbox(OutboxSettings settings) : settings_(std::move(settings)) { Load(); }

Outbox::~Outbox() {
  {
    // stop_ is set under stop_lock_ so the loop's wait predicate sees it; the join waits for a
    // RetryDue under way.
    std::lock_guard<std::mutex> guard(stop_lock_);
    stop_ = true;
  }
  stop_signal_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Outbox::Start() {
  // Those who count the waiting messages learn what the journal held.
  std::map<std::string, std::string> held;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Unique ids are collected under lock_ and reported after it is released, because Counted
    // takes lock_ itself.
    for (const auto& [seq, m] : messages_) held.emplace(m.id, m.name);
  }
  for (const auto& [id, name] : held) Counted(id, name);
  // A second Start launches no second thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { RetryLoop(); });
}

std::string Outbox::JournalPath() const { return settings_.data_folder + "/" + kJournalFile; }

void Outbox::Load() {
  // Without a disk or a data folder the outbox starts empty.
  if (settings_.disk == nullptr || settings_.data_folder.empty()) return;
  const std::string path = JournalPath();
  if (!settings_.disk->FileExists(path)) return;
  std::string text;
  std::string error;
  if (!settings_.disk->ReadFile(path, kMaxJournal, &text, &error)) {
    // An unreadable or oversized journal is logged with -1 as its count and nothing is loaded.
    if (settings_.log) settings_.log(FormatMessage(msg::kOutboxJournalDamaged, path.c_str(), -1));
    return;
  }
  int damaged = 0;
  // Held to the end of Load, so CompactLocked runs under lock_ as it requires.
  std::lock_guard<std::mutex> guard(lock_);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is taken as torn and counted as damaged.
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    const size_t last_tab = line.rfind('\t');
    if (!whole || last_tab == std::string_view::npos ||
        Checksum(line.substr(0, last_tab)) != line.substr(last_tab + 1)) {
      ++damaged;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line.substr(0, last_tab));
    const auto seq = static_cast<std::uint64_t>(Number(f.size() > 1 ? f[1] : "0"));
    // Raised past every sequence read, even one that only a tried or done record holds, so new
    // messages never reuse a number.
    next_seq_ = std::max(next_seq_, seq + 1);
    if (f[0] == "A" && f.size() == 11) {
      OutboxMessage m;
      m.seq = seq;
      m.created = Number(f[2]);
      m.attempts = static_cast<int>(Number(f[3]));
      m.next_try = Number(f[4]);
      if (!Unhex(f[5], &m.id) || !Unhex(f[6], &m.name) || !Unhex(f[7], &m.sender.key) ||
          !Unhex(f[8], &m.sender.configuration) || !Unhex(f[9], &m.message) ||
          !Unhex(f[10], &m.reason)) {
        ++damaged;
        continue;
      }
      // A later added record for the same sequence replaces the earlier one.
      messages_.insert_or_assign(seq, std::move(m));
    } else if (f[0] == "T" && f.size() == 5) {
      const auto it = messages_.find(seq);
      // A tried record whose message is gone is skipped without counting it as damaged.
      if (it == messages_.end()) continue;
      it->second.attempts = static_cast<int>(Number(f[2]));
      it->second.next_try = Number(f[3]);
      Unhex(f[4], &it->second.reason);
    } else if (f[0] == "D" && f.size() == 2) {
      messages_.erase(seq);
      // Counted so that the compaction below rewrites the journal.
      ++done_records_;
    } else {
      ++damaged;
    }
  }
  if (damaged > 0 && settings_.log) {
    settings_.log(FormatMessage(msg::kOutboxJournalDamaged, path.c_str(), damaged));
  }
  // Start from a journal of the waiting messages only.
  if (done_records_ > 0 || damaged > 0) CompactLocked();
}

bool Outbox::AppendLocked(const std::string& record, std::string* error) {
  // Without a disk Add fails and the message goes to the activity log instead.
  if (settings_.disk == nullptr || settings_.data_folder.empty()) {
    *error = "no data folder";
    return false;
  }
  return settings_.disk->AppendFile(JournalPath(), record, error);
}

// Only reached with a disk set: from Load, and from RemoveLocked after appends that needed the
// disk. done_records_ is reset only when the rewrite succeeds, so a failed one is tried again on a
// later removal.
void Outbox::CompactLocked() {
  std::string all;
  for (const auto& [seq, m] : messages_) all += AddedRecord(m);
  std::string error;
  if (settings_.disk->WriteFile(JournalPath(), all, &error)) done_records_ = 0;
}

// Under lock_; the iterator is invalid afterwards.
void Outbox::RemoveLocked(std::map<std::uint64_t, OutboxMessage>::iterator it) {
  std::string error;
  const std::uint64_t seq = it->first;
  messages_.erase(it);
  // A done record that does not land only means a retry after a restart.
  if (AppendLocked(DoneRecord(seq), &error)) ++done_records_;
  // Compacts once there are at least 64 done records and more of them than waiting messages: with
  // 100 waiting it waits for the 101st.
  if (done_records_ >= kMinDoneBeforeCompaction &&
      done_records_ > static_cast<int>(messages_.size())) {
    CompactLocked();
  }
}

// A walk over every waiting message.
int Outbox::CountFor(const std::string& id) const {
  int count = 0;
  for (const auto& [seq, m] : messages_) count += m.id == id ? 1 : 0;
  return count;
}

// Counts under lock_ but calls the callback after releasing it.
void Outbox::Counted(const std::string& id, const std::string& name) {
  if (!settings_.counted) return;
  int count = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    count = CountFor(id);
  }
  settings_.counted(id, name, count);
}

void Outbox::NoteAttempt(DeliveryAttempt attempt) {
  std::lock_guard<std::mutex> guard(lock_);
  // Newest at the front; past 500 the oldest falls off the back.
  attempts_.push_front(std::move(attempt));
  if (attempts_.size() > kKeptAttempts) attempts_.pop_back();
}

void Outbox::RunEnded(const RunReport& report) {
  // Runs that tried no sender, or have no sender key, leave no trace.
  if (!report.send_tried || report.send.key.empty()) return;
  // Every outcome except kFailed counts as delivered.
  const bool ok = report.outcome != RunOutcome::kFailed;
  NoteAttempt({report.time, report.id, report.name, report.send.key, ok, false,
               ok ? std::string() : report.reason});
  if (!ok) Add(report.id, report.name, report.send, report.message, report.reason);
}

bool Outbox::Add(const std::string& id, const std::string& name, const PluginSlot& sender,
                 const std::string& message, const std::string& reason) {
  const TimeStamp now = Now();
  std::vector<OutboxMessage> dropped;
  std::string error;
  bool kept = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // No retries made yet, and the first one waits at least a minute.
    OutboxMessage m{next_seq_++, id, name, sender, message, now, 0, now + OutboxWait(0, reason),
                    reason};
    // The message joins the map only once its record is in the journal, so memory never holds one
    // a restart would lose.
    kept = AppendLocked(AddedRecord(m), &error);
    if (kept) {
      messages_.emplace(m.seq, std::move(m));
      // The oldest go first once the bound is reached.
      const size_t bound = static_cast<size_t>(std::max(1, settings_.max));
      while (messages_.size() > bound) {
        auto oldest = messages_.begin();
        // One a retry holds goes once that retry ends.
        while (oldest != messages_.end() && sending_.count(oldest->first) != 0) ++oldest;
        if (oldest == messages_.end()) break;
        // Copied for the log before RemoveLocked destroys it.
        dropped.push_back(oldest->second);
        RemoveLocked(oldest);
      }
    }
  }
  if (settings_.log) {
    if (kept) {
      settings_.log(FormatMessage(msg::kOutboxKept, name.c_str(), id.c_str(), sender.key.c_str(),
                                  reason.c_str()));
    } else {
      settings_.log(FormatMessage(msg::kOutboxUnwritable, name.c_str(), id.c_str(), error.c_str(),
                                  message.c_str()));
    }
    for (const OutboxMessage& m : dropped) {
      settings_.log(FormatMessage(msg::kOutboxDropped, m.name.c_str(), m.id.c_str(),
                                  std::max(1, settings_.max), m.message.c_str()));
    }
  }
  // Reported even when the message was not kept.
  Counted(id, name);
  for (const OutboxMessage& m : dropped) {
    // The new message's id was counted just above.
    if (m.id != id) Counted(m.id, m.name);
  }
  return kept;
}

int Outbox::RetryDue() {
  const TimeStamp now = Now();
  // Hours below 1 count as 1; the lifetime is in ticks.
  const TimeStamp lifetime =
      static_cast<TimeStamp>(std::max(1, settings_.hours)) * 60 * kTicksPerMinute;
  std::vector<OutboxMessage> due;
  std::vector<OutboxMessage> expired;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = messages_.begin(); it != messages_.end();) {
      // Advanced before RemoveLocked can invalidate `here`.
      const auto here = it++;
      if (sending_.count(here->first) != 0) continue;
      // Expiry runs from creation, not from the last try, and is checked first, so an expired
      // message is never sent again.
      if (now - here->second.created > lifetime) {
        expired.push_back(here->second);
        RemoveLocked(here);
      } else if (here->second.next_try <= now) {
        due.push_back(here->second);
        // The copy is sent outside the lock; the mark keeps the message in place until the result
        // is applied.
        sending_.insert(here->first);
      }
    }
  }
  for (const OutboxMessage& m : expired) {
    if (settings_.log) {
      settings_.log(FormatMessage(msg::kOutboxExpired, m.name.c_str(), m.id.c_str(),
                                  std::max(1, settings_.hours), m.message.c_str()));
    }
    Counted(m.id, m.name);
  }
  int delivered = 0;
  for (OutboxMessage& m : due) {
    PluginCallResult result;
    if (settings_.plugins != nullptr) {
      // A retry is still that notification's alert: built-in senders title it
      // with its name, as the run did.
      const RunContextScope run(RunContext{m.id, m.name, "", m.created});
      result = settings_.plugins->Send(m.sender.key, m.sender.configuration, m.message);
    } else {
      result.error = "no plug-ins";
    }
    // A missing plug-in and a failed send both count as failures.
    const bool ok = result.found && result.ok;
    const TimeStamp done = Now();
    std::string reason =
        ok ? std::string()
           : (!result.found ? std::string(Message(msg::kPluginMissing)) : result.error);
    // Only the reason's first line is kept, for the journal and the log lines.
    if (const size_t end = reason.find_first_of("\r\n"); end != std::string::npos) {
      reason.resize(end);
    }
    const std::string delay = DescribeDelay(done - m.created);
    {
      std::lock_guard<std::mutex> guard(lock_);
      sending_.erase(m.seq);
      const auto it = messages_.find(m.seq);
      // The find guards against the message having left while the send ran.
      if (it != messages_.end()) {
        if (ok) {
          RemoveLocked(it);
        } else {
          it->second.attempts = m.attempts + 1;
          it->second.next_try = done + OutboxWait(it->second.attempts, reason);
          it->second.reason = reason;
          std::string error;
          // A failed append is ignored: after a restart the previous attempts and next try come
          // back.
          AppendLocked(TriedRecord(it->second), &error);
        }
      }
    }
    // On success the reason field carries the delay.
    NoteAttempt({done, m.id, m.name, m.sender.key, ok, true, ok ? delay : reason});
    if (settings_.log) {
      settings_.log(
          ok ? FormatMessage(msg::kOutboxDeliveredLate, m.name.c_str(), m.id.c_str(), delay.c_str())
             : FormatMessage(msg::kOutboxRetryFailed, m.name.c_str(), m.id.c_str(), m.attempts + 1,
                             reason.c_str()));
    }
    if (ok) {
      ++delivered;
      // Only a success changes the count of waiting messages.
      Counted(m.id, m.name);
    }
  }
  return delivered;
}

bool Outbox::RetryNow(std::uint64_t seq) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = messages_.find(seq);
    if (it == messages_.end()) return false;
    // The retry thread is then woken at once instead of after its tick.
    it->second.next_try = Now();
  }
  {
    std::lock_guard<std::mutex> guard(stop_lock_);
    wake_ = true;
  }
  stop_signal_.notify_all();
  return true;
}

bool Outbox::Discard(std::uint64_t seq) {
  OutboxMessage gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = messages_.find(seq);
    // A message under retry cannot be discarded.
    if (it == messages_.end() || sending_.count(seq) != 0) return false;
    gone = it->second;
    RemoveLocked(it);
  }
  if (settings_.log) {
    settings_.log(FormatMessage(msg::kOutboxDiscarded, gone.name.c_str(), gone.id.c_str()));
  }
  Counted(gone.id, gone.name);
  return true;
}

std::vector<OutboxMessage> Outbox::Waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<OutboxMessage> out;
  out.reserve(messages_.size());
  for (const auto& [seq, m] : messages_) out.push_back(m);
  return out;
}

std::vector<DeliveryAttempt> Outbox::Attempts() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The deque keeps the newest first, so the copy is newest first.
  return {attempts_.begin(), attempts_.end()};
}

size_t Outbox::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_.size();
}

void Outbox::RetryLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop_lock_);
      // Waits a tick or until stop or wake; stop is checked first, and wake_ is cleared before
      // RetryDue so that a RetryNow during the pass brings another one.
      stop_signal_.wait_for(lock, settings_.tick, [this] { return stop_ || wake_; });
      if (stop_) return;
      wake_ = false;
    }
    RetryDue();
  }
}

}  // namespace vlm
