/*
 * Keeps the newest enciphered status bytes for each status file name in a map, mirrored by an
 * append-only journal file of length-and-CRC framed records, and moves them into the status files
 * at checkpoints. Construction replays the journal, cuts off a bad tail by rewriting it, attaches
 * as the status file cache and starts a thread that checkpoints every interval or once
 * journal_bytes_ reaches size_limit. Append writes a batch with one flushed append and then stores
 * each entry under a fresh sequence number; a checkpoint copies the map, writes the files, drops
 * only the entries whose sequence did not change, and rewrites the journal from what remains.
 * lock_ guards the map and the journal file, while checkpoint_lock_ keeps Forget and checkpoints
 * apart.
 */
#include "engine/status_journal.h"

#include <array>
#include <utility>

#include "engine/journal_messages.h"
#include "platform/messages.h"

namespace vlm {
namespace {

// Record payload kinds.
constexpr char kStatusRecord = 'S';
// Carries only a name; replaying it erases that name's entry.
constexpr char kForgetRecord = 'F';
// Both header fields are written by PutU32, so they are little-endian.
constexpr size_t kHeaderBytes = 8;  // length, CRC-32
// Far above any status file; a length beyond it is a cut or damaged header.
constexpr std::uint32_t kMaxPayload = 64u << 20;
constexpr size_t kMaxJournal = 1u << 30;
// FileName accepts only names ending in this, and Checkpoint strips it to find the notification's
// own file.
constexpr std::string_view kAlertSuffix = ".sts";

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// CRC-32 (ISO-HDLC, as zlib): "123456789" gives 0xCBF43926.
std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that at + 4 <= in.size(); ReadRecords and ParsePayload check this
// first.
std::uint32_t GetU32(std::string_view in, size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

// kind, file name, label, bytes
void PutRecord(std::string* out, char kind, std::string_view name, std::string_view label,
               std::string_view bytes) {
  // Layout: the kind byte, the name's length, the name, the label's length, the label, then the
  // bytes up to the end, which need no length; 9 is 1 + 4 + 4. E.g. name "a.sts", empty label and
  // 3 bytes give a 17-byte payload and a 25-byte record.
  std::string payload;
  payload.reserve(9 + name.size() + label.size() + bytes.size());
  payload.push_back(kind);
  PutU32(&payload, static_cast<std::uint32_t>(name.size()));
  payload += name;
  PutU32(&payload, static_cast<std::uint32_t>(label.size()));
  payload += label;
  payload += bytes;
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  PutU32(out, Crc32(payload));
  *out += payload;
}

// Views into the journal text, valid only while that text lives.
struct Record {
  char kind = 0;
  std::string_view name;
  std::string_view label;
  std::string_view bytes;
};

bool ParsePayload(std::string_view p, Record* r) {
  if (p.size() < 5) return false;
  r->kind = p[0];
  const std::uint32_t name_size = GetU32(p, 1);
  // After the first check p.size() is at least 5, so the subtraction cannot wrap; this checks that
  // the name and the label's length field fit.
  if (p.size() - 5 < name_size + size_t{4}) return false;
  r->name = p.substr(5, name_size);
  const std::uint32_t label_size = GetU32(p, 5 + name_size);
  const size_t label_at = 9 + size_t{name_size};
  // The check above makes label_at <= p.size(), so this subtraction cannot wrap either.
  if (p.size() - label_at < label_size) return false;
  r->label = p.substr(label_at, label_size);
  r->bytes = p.substr(label_at + label_size);
  // An empty name or an unknown kind counts as damage and ends reading, just as a CRC mismatch
  // does.
  return !r->name.empty() && (r->kind == kStatusRecord || r->kind == kForgetRecord);
}

// Calls `take` for each sound record in order; returns the length of the
// sound part (a cut or damaged record ends it).
template <typename Take>
size_t ReadRecords(std::string_view journal, Take take) {
  size_t at = 0;
  // at never passes the size, so the subtraction cannot wrap.
  while (journal.size() - at >= kHeaderBytes) {
    const std::uint32_t size = GetU32(journal, at);
    // The length is checked before the CRC, so a damaged length is never used to read past the
    // text.
    if (size > kMaxPayload || journal.size() - at - kHeaderBytes < size) break;
    const std::string_view payload = journal.substr(at + kHeaderBytes, size);
    Record record;
    if (Crc32(payload) != GetU32(journal, at + 4) || !ParsePayload(payload, &record)) break;
    take(record);
    at += kHeaderBytes + size;
  }
  return at;
}

// The journal's file: the records up to the first bad one; `cut` tells
// whether anything followed them.
std::string ReadJournal(Disk& disk, const std::string& path, size_t* sound, bool* cut) {
  std::string text;
  // The result is not checked: a missing journal leaves the text empty, giving zero sound bytes
  // and no cut.
  disk.ReadWholeFile(path, kMaxJournal, &text);
  *sound = ReadRecords(text, [](const Record&) {});
  *cut = *sound != text.size();
  // Drops the bad tail, so callers only ever see sound records.
  text.resize(*sound);
  return text;
}

// "<folder>/<name>" for a plain name; empty otherwise.
std::string NameIn(std::string_view folder, std::string_view path) {
  // The folder prefix as JoinPath forms it with an empty name; the name after it must be non-empty
  // and may contain no further '/', so files in subfolders are refused.
  const std::string prefix = JoinPath(folder, "");
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return {};
  const std::string_view name = path.substr(prefix.size());
  if (name.find('/') != std::string_view::npos) return {};
  return std::string(name);
}

}  // namespace

StatusJournal::StatusJournal(Disk& disk, std::string data_folder, StatusJournalOptions options)
    : disk_(disk),
      folder_(std::move(data_folder)),
      journal_path_(JoinPath(folder_, kStatusJournalName)),
      options_(std::move(options)) {
  size_t sound = 0;
  bool cut = false;
  const std::string text = ReadJournal(disk_, journal_path_, &sound, &cut);
  // Replayed in order: a later status record replaces an earlier one for the same name, and a
  // forget record removes it. Each entry is marked replayed.
  ReadRecords(text, [this](const Record& r) {
    if (r.kind == kForgetRecord) {
      if (const auto it = held_.find(r.name); it != held_.end()) held_.erase(it);
    } else {
      held_.insert_or_assign(std::string(r.name),
                             Held{++sequence_, std::string(r.label), std::string(r.bytes), true});
    }
  });
  journal_bytes_ = sound;
  if (cut) {
    // Records appended after a cut one would never be read back.
    std::string error;
    // The rewrite from held_ cuts the tail off. Locks are not taken here because the thread has
    // not started and the cache is not yet attached. If it fails, usable_ stays false, so appends
    // are refused and TakesWrites sends writes to the disk.
    if (!RewriteLocked(&error)) usable_ = false;
  }
  AttachStatusFileCache(this);
  // Start-up's replay is written in at once.
  thread_ = std::thread([this, replayed = !held_.empty()] { CheckpointLoop(replayed); });
}

StatusJournal::~StatusJournal() { Close(); }

std::string StatusJournal::FileName(std::string_view path) const {
  std::string name = NameIn(folder_, path);
  // The name must be longer than ".sts", so a file named ".sts" alone is refused.
  if (name.size() <= kAlertSuffix.size() ||
      name.compare(name.size() - kAlertSuffix.size(), kAlertSuffix.size(), kAlertSuffix) != 0) {
    return {};
  }
  return name;
}

bool StatusJournal::AppendLocked(std::string_view records, std::string* error) {
  // Stays refused until a RewriteLocked succeeds, for instance the one at the end of a checkpoint.
  if (!usable_) {
    if (error) *error = "the journal ends in a cut record";
    return false;
  }
  std::string reason;
  if (!disk_.AppendFileFlushed(journal_path_, records, &reason)) {
    // A failed append may have left part of its bytes: cut them off, or
    // stop appending after them.
    std::string ignored;
    // held_ does not yet contain this batch, so the rewrite leaves none of its partial bytes in
    // the journal.
    if (!RewriteLocked(&ignored)) usable_ = false;
    // Said once, not at every batch of a folder that stays read-only.
    if (!append_failing_ && options_.log) {
      options_.log(FormatMessage(msg::kJournalAppendFailed, journal_path_.c_str(), reason.c_str()));
    }
    append_failing_ = true;
    if (error) *error = reason;
    return false;
  }
  // The next failure is logged again.
  append_failing_ = false;
  journal_bytes_ += records.size();
  return true;
}

bool StatusJournal::RewriteLocked(std::string* error) {
  std::string text;
  for (const auto& [name, held] : held_)
    PutRecord(&text, kStatusRecord, name, held.label, held.bytes);
  if (!disk_.WriteFile(journal_path_, text, error)) return false;
  journal_bytes_ = text.size();
  usable_ = true;
  return true;
}

bool StatusJournal::Append(std::vector<JournalStatus> statuses, std::string* error) {
  std::vector<std::string> names;
  names.reserve(statuses.size());
  std::string records;
  for (const JournalStatus& status : statuses) {
    // Every path is checked and encoded outside the lock; one bad path refuses the whole batch
    // before anything is written.
    names.push_back(FileName(status.path));
    if (names.back().empty()) {
      if (error) *error = "not a status file of " + folder_ + ": " + status.path;
      return false;
    }
    PutRecord(&records, kStatusRecord, names.back(), status.label, status.bytes);
  }
  bool full = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) {
      if (error) *error = "the journal is closed";
      return false;
    }
    // held_ changes only after the append succeeds, so a failed batch leaves nothing of it held.
    if (!AppendLocked(records, error)) return false;
    for (size_t i = 0; i < statuses.size(); ++i) {
      // A fresh sequence number for each entry lets Checkpoint see whether the entry changed after
      // it took its snapshot.
      held_.insert_or_assign(std::move(names[i]), Held{++sequence_, std::move(statuses[i].label),
                                                       std::move(statuses[i].bytes)});
    }
    full = journal_bytes_ >= options_.size_limit;
  }
  // Wakes CheckpointLoop, whose wait predicate sees the size limit.
  if (full) wake_.notify_all();
  return true;
}

void StatusJournal::Forget(const std::vector<std::string>& paths) {
  // Same lock order as Checkpoint: checkpoint_lock_, then lock_. Any checkpoint under way finishes
  // before the entries are dropped.
  std::lock_guard<std::mutex> checkpointing(checkpoint_lock_);
  std::lock_guard<std::mutex> guard(lock_);
  std::string records;
  for (const std::string& path : paths) {
    const std::string name = FileName(path);
    // A forget record is written only for names that were actually held.
    if (!name.empty() && held_.erase(name) != 0) PutRecord(&records, kForgetRecord, name, {}, {});
  }
  if (records.empty() || closed_) return;
  // Without the record a restart would replay the older ones; should it
  // fail, the journal is written again without them.
  std::string error;
  if (!AppendLocked(records, &error)) RewriteLocked(&error);
}

bool StatusJournal::Checkpoint() {
  std::lock_guard<std::mutex> checkpointing(checkpoint_lock_);
  // A copy, so the file writes run without lock_ and Appends can continue meanwhile.
  HeldMap snapshot;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (held_.empty() && journal_bytes_ == 0) return true;
    snapshot = held_;
  }
  std::vector<FileWrite> files;
  files.reserve(snapshot.size());
  std::vector<std::string> gone;
  for (auto& [name, held] : snapshot) {
    // The status file of a notification whose file went while no journal
    // was open would come back beside nothing.
    const std::string path = JoinPath(folder_, name);
    if (held.replayed && !disk_.FileExists(path.substr(0, path.size() - kAlertSuffix.size()))) {
      gone.push_back(name);
      continue;
    }
    files.push_back({path, std::move(held.bytes)});
  }
  std::string error;
  // On failure, only the entries in gone are dropped; everything else stays held and journaled.
  const bool written = files.empty() || disk_.WriteFiles(files, &error);
  bool logged_change = false;
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& name : gone) held_.erase(name);
    if (written) {
      // What was appended meanwhile stays for the next checkpoint.
      for (const auto& [name, held] : snapshot) {
        const auto it = held_.find(name);
        // E.g. the snapshot holds sequence 7 for a name and an Append meanwhile stores 9; 9 is not
        // 7, so the new status stays for the next checkpoint.
        if (it != held_.end() && it->second.sequence == held.sequence) held_.erase(it);
      }
      std::string rewrite_error;
      // Shrinks the journal to the entries still held, resetting journal_bytes_ and usable_.
      if (!RewriteLocked(&rewrite_error)) {
        // The files hold everything the journal does; a stale journal only
        // writes the same bytes again at the next checkpoint.
        if (error.empty()) error = rewrite_error;
      }
    }
    // True only when the outcome changed: a first failure after successes logs once and sets
    // failing_; later failures stay silent until a write succeeds.
    if (written == failing_) {
      failing_ = !written;
      logged_change = true;
      line = written ? Message(msg::kJournalCheckpointWorks)
                     : FormatMessage(msg::kJournalCheckpointFailed, static_cast<int>(files.size()),
                                     error.c_str());
    }
  }
  if (logged_change && options_.log) options_.log(line);
  return written;
}

void StatusJournal::CheckpointLoop(bool due) {
  // The lock is held while waiting and released around Checkpoint, which takes lock_ itself.
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (!due) {
      // On timeout wait_for returns even with the predicate false, so a checkpoint still runs
      // every interval.
      wake_.wait_for(lock, options_.interval,
                     [this] { return stop_ || journal_bytes_ >= options_.size_limit; });
    }
    if (stop_) return;
    lock.unlock();
    Checkpoint();
    lock.lock();
    due = false;
  }
}

void StatusJournal::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A later call, such as the destructor after an explicit Close, does nothing.
    if (closed_) return;
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Runs before closed_ is set, so Appends are still accepted until then; any that arrive
  // meanwhile stay held and journaled.
  Checkpoint();
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  // Detached after closed_ is set; in between, TakesWrites is false and writes go straight to the
  // disk.
  DetachStatusFileCache(this);
}

size_t StatusJournal::held_count() {
  std::lock_guard<std::mutex> guard(lock_);
  return held_.size();
}

bool StatusJournal::Lookup(const std::string& path, std::string* bytes) {
  const std::string name = FileName(path);
  if (name.empty()) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = held_.find(name);
  if (it == held_.end()) return false;
  *bytes = it->second.bytes;
  return true;
}

bool StatusJournal::TakesWrites(const std::string& path) {
  if (FileName(path).empty()) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // WriteStatusFile calls Store right after this, still holding the cache list's lock.
  return !closed_ && usable_;
}

bool StatusJournal::Store(const std::string& path, std::string bytes, std::string* error) {
  std::vector<JournalStatus> one;
  one.push_back({path, {}, std::move(bytes)});
  // Append gets a copy of `one`, so the bytes are still there for the direct write below.
  if (Append(one, error)) return true;
  // The journal cannot take it: the file then, and nothing older held for
  // it may land after.
  Forget(std::vector<std::string>{path});
  return disk_.WriteFile(path, one.front().bytes, error);
}

// The same replay as StatusJournal's, keeping only the bytes; a cut tail is not rewritten and no
// thread starts.
StatusJournalView::StatusJournalView(Disk& disk, const std::string& data_folder)
    : folder_(data_folder) {
  size_t sound = 0;
  bool cut = false;
  const std::string text =
      ReadJournal(disk, JoinPath(data_folder, kStatusJournalName), &sound, &cut);
  ReadRecords(text, [this](const Record& r) {
    if (r.kind == kForgetRecord) {
      if (const auto it = held_.find(r.name); it != held_.end()) held_.erase(it);
    } else {
      held_.insert_or_assign(std::string(r.name), std::string(r.bytes));
    }
  });
  AttachStatusFileCache(this);
}

StatusJournalView::~StatusJournalView() { DetachStatusFileCache(this); }

bool StatusJournalView::Lookup(const std::string& path, std::string* bytes) {
  // A path outside the folder gives an empty name, which is never a key, since ParsePayload
  // refuses empty names.
  const auto it = held_.find(NameIn(folder_, path));
  if (it == held_.end()) return false;
  *bytes = it->second;
  return true;
}

}  // namespace vlm
