// The status journal: the statuses of runs are appended to one file in the
// data folder ("status.journal"), a batch in one write and one flush, and a
// checkpoint writes them into the notifications' status files later (on its
// own thread every interval, when the journal passes a size, and at Close),
// then empties the journal. One append per batch instead of one file
// replacement per run; a kill at any moment loses no status whose Append
// returned, and the status files end byte for byte as direct writes leave
// them.
//
// Each record is its payload's length, a CRC-32 of the payload and the
// payload. Reading stops at the first record that is cut or does not match
// (a write a kill interrupted): it and what follows are ignored, and the
// journal is rewritten without them before anything is appended. Opening
// replays the journal: until the checkpoint has written them in, reads of
// those status files (ReadStatusFile) answer from the journal, so loading
// sees the newest statuses. A status forgotten as its notification was
// deleted is never written back, nor is a replayed one whose notification
// file is gone (removed after a crash, or by another process).
// A checkpoint that cannot write keeps the journal and says so once in the
// activity log; an append that fails returns false and the caller writes the
// status files itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/status_file.h"
#include "platform/disk.h"

namespace vlm {

inline constexpr std::string_view kStatusJournalName = "status.journal";

struct StatusJournalOptions {
  std::chrono::milliseconds interval{30'000};  // between checkpoints
  size_t size_limit = 4u << 20;                // a journal this big checkpoints now
  // Lines for the activity log; unset: none.
  std::function<void(const std::string& line)> log;
};

// One status on its way into its file.
struct JournalStatus {
  std::string path;   // of the status file, in the journal's folder
  std::string label;  // the notification's name, for the activity log
  std::string bytes;  // the status file's bytes
};

class StatusJournal : public StatusFileCache {
 public:
  // Replays the journal of `data_folder`, attaches it as the status file
  // cache of that folder and starts the checkpoint thread.
  StatusJournal(Disk& disk, std::string data_folder, StatusJournalOptions options);
  ~StatusJournal() override;  // Close()
  StatusJournal(const StatusJournal&) = delete;
  StatusJournal& operator=(const StatusJournal&) = delete;

  // Appends the statuses, one write and one flush for all. False, with the
  // reason, when they did not reach the journal: nothing of them is held.
  bool Append(std::vector<JournalStatus> statuses, std::string* error);
  // Deleted notifications: what is held for these status files is dropped
  // and never written in, now or after a restart. Waits for a checkpoint
  // under way, which might otherwise write them.
  void Forget(const std::vector<std::string>& paths);
  // Writes what is held into the status files and empties the journal.
  // False when some could not be written: the journal keeps them.
  bool Checkpoint();
  // The last checkpoint, the thread stopped, the cache detached. Once.
  void Close();

  size_t held_count();
  std::string journal_path() const { return journal_path_; }

  // StatusFileCache.
  bool Lookup(const std::string& path, std::string* bytes) override;
  bool TakesWrites(const std::string& path) override;
  bool Store(const std::string& path, std::string bytes, std::string* error) override;
  void Forget(const std::string& path) override { Forget(std::vector<std::string>{path}); }

 private:
  struct Held {
    std::uint64_t sequence = 0;
    std::string label;
    std::string bytes;
    bool replayed = false;  // read back at opening, from an earlier run
  };
  using HeldMap = std::map<std::string, Held, std::less<>>;  // by file name

  std::string FileName(std::string_view path) const;  // empty: not of this folder
  bool AppendLocked(std::string_view records, std::string* error);
  bool RewriteLocked(std::string* error);
  void CheckpointLoop(bool due);  // due: checkpoint before the first wait

  Disk& disk_;
  const std::string folder_;
  const std::string journal_path_;
  const StatusJournalOptions options_;

  std::mutex checkpoint_lock_;  // one checkpoint at a time; Forget waits for it
  std::mutex lock_;             // held_, the journal file and the fields below
  std::condition_variable wake_;
  HeldMap held_;
  std::uint64_t sequence_ = 0;
  size_t journal_bytes_ = 0;
  bool usable_ = true;           // false: a cut tail could not be cut off
  bool failing_ = false;         // the last checkpoint could not write
  bool append_failing_ = false;  // the last append did not reach the journal
  bool stop_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// What the journal of `data_folder` holds, read without changing anything
// and attached as the status file cache for reads only: a process that does
// not run the engine (the command line's list) sees current statuses.
class StatusJournalView : public StatusFileCache {
 public:
  StatusJournalView(Disk& disk, const std::string& data_folder);
  ~StatusJournalView() override;
  StatusJournalView(const StatusJournalView&) = delete;
  StatusJournalView& operator=(const StatusJournalView&) = delete;

  bool Lookup(const std::string& path, std::string* bytes) override;
  bool TakesWrites(const std::string&) override { return false; }
  bool Store(const std::string&, std::string, std::string*) override { return false; }
  void Forget(const std::string&) override {}

 private:
  std::string folder_;
  std::map<std::string, std::string, std::less<>> held_;  // by file name
};

}  // namespace vlm
