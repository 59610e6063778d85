#include "usecases/sent_feed.h"

#include <nlohmann/json.hpp>

#include "engine/alert_limits.h"

namespace vlm {
namespace {

using nlohmann::json;

// 200 entries of at most 8 KiB each, with their names and the JSON around them.
constexpr size_t kMaxFeedFile = 4 * 1024 * 1024;

// Cuts at a character boundary: a UTF-8 continuation byte is never left alone.
std::string Cut(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string SentFeedPath(const std::string& data_folder) {
  return JoinPath(data_folder, "sent_feed.json");
}

SentFeed::SentFeed(Disk& disk, std::string data_folder)
    : disk_(disk), path_(SentFeedPath(data_folder)) {
  std::string text;
  if (disk_.ReadFile(path_, kMaxFeedFile, &text, nullptr)) {
    const json stored = json::parse(text, nullptr, false);
    if (stored.is_object() && stored["entries"].is_array()) {
      for (const json& item : stored["entries"]) {
        if (!item.is_object() || !item["id"].is_string() || !item["time"].is_number_integer()) {
          continue;
        }
        FeedEntry entry;
        entry.id = item["id"].get<std::string>();
        entry.name = item.value("name", "");
        entry.time = item["time"].get<TimeStamp>();
        entry.message = item.value("message", "");
        entries_.push_back(std::move(entry));
        if (entries_.size() == kFeedEntries) break;
      }
    }
  }
  writer_ = std::thread([this] { WriterLoop(); });
}

SentFeed::~SentFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void SentFeed::RunEnded(const RunReport& report) {
  if (report.outcome != RunOutcome::kSent) return;
  FeedEntry entry{report.id, report.name, report.time, Cut(report.message, kFeedMessageBytes)};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_front(std::move(entry));
    if (entries_.size() > kFeedEntries) entries_.pop_back();
    ++version_;
  }
  changed_.notify_all();
}

std::vector<FeedEntry> SentFeed::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::string SentFeed::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

bool SentFeed::Flush(std::string* error) { return Write(error); }

bool SentFeed::Write(std::string* error) {
  std::lock_guard<std::mutex> writing(write_mutex_);
  json stored = {{"entries", json::array()}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FeedEntry& entry : entries_) {
      stored["entries"].push_back({{"id", entry.id},
                                   {"name", entry.name},
                                   {"time", entry.time},
                                   {"message", entry.message}});
    }
  }
  // Names and messages are bytes as plug-ins gave them; stray ones become U+FFFD.
  const std::string text = stored.dump(1, '\t', false, json::error_handler_t::replace);
  std::string reason;
  const bool written = disk_.WriteFileMode(path_, text, 0600, &reason);
  std::lock_guard<std::mutex> lock(mutex_);
  if (written) {
    last_error_.clear();
  } else {
    last_error_ = reason;
    if (error != nullptr) *error = reason;
  }
  return written;
}

void SentFeed::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t written = 0;  // the entries read at start are on disk already
  while (true) {
    changed_.wait(lock, [&] { return stop_ || version_ != written; });
    if (version_ == written) return;  // stopping, nothing left to write
    const std::uint64_t version = version_;
    lock.unlock();
    // A failed write is tried again with the next alert, never in a loop.
    Write(nullptr);
    lock.lock();
    written = version;
  }
}

}  // namespace vlm
