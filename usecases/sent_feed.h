// The alerts sent lately, for feed readers: the last kFeedEntries of them,
// newest first, kept across starts in "sent_feed.json" of the data folder (a
// file of its own; no other stored file changes). The engine hands every
// run's report in on its workers; only sent alerts are kept. A thread of the
// feed's own writes the file atomically through the disk soon after, so a
// worker never waits for the disk. A file that does not read (missing,
// damaged) starts an empty feed and is replaced by the next write; a write
// that fails is retried with the next alert and its reason kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_report.h"
#include "platform/disk.h"

namespace vlm {

inline constexpr size_t kFeedEntries = 200;
// A message longer than this is cut (at a character), so the file stays small.
inline constexpr size_t kFeedMessageBytes = 8 * 1024;

struct FeedEntry {
  std::string id;
  std::string name;
  TimeStamp time = 0;  // the run's query time
  std::string message;
};

std::string SentFeedPath(const std::string& data_folder);

class SentFeed : public RunObserver {
 public:
  // Reads the file, if there is one.
  SentFeed(Disk& disk, std::string data_folder);
  // Writes what is still pending, then ends the writer thread.
  ~SentFeed() override;
  SentFeed(const SentFeed&) = delete;
  SentFeed& operator=(const SentFeed&) = delete;

  void RunEnded(const RunReport& report) override;
  // Newest first.
  std::vector<FeedEntry> Entries() const;
  // Writes the entries now, on this thread; false with the reason.
  bool Flush(std::string* error);
  // The reason of the last failed write; empty once a write succeeds.
  std::string LastError() const;

 private:
  void WriterLoop();
  bool Write(std::string* error);

  Disk& disk_;
  const std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FeedEntry> entries_;  // newest first
  std::uint64_t version_ = 0;      // counts the alerts taken in
  bool stop_ = false;
  std::string last_error_;
  std::mutex write_mutex_;  // one write of the file at a time
  std::thread writer_;
};

}  // namespace vlm
