// The run history's database, `<data folder>/history.sqlite` (SQLite, WAL):
// for every run that gathered data, its time, outcome and reason, the data
// when it differs from the notification's last stored version (zstd, kept
// once), the alert message and the values its tests picked. One connection
// writes (the recorder's thread); any number read (pages, the command line).
//
// Every failure comes back as false with a reason; `Fault` says whether the
// file itself is damaged (the owner moves it aside and starts a new one) or
// the trouble is passing (locked, full, read-only), when trying again later
// is all there is to do. A database never changes shape under a reader: a
// batch is one transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_report.h"
#include "platform/sqlite_handles.h"
#include "platform/timestamp.h"
#include "platform/zstd_handles.h"

namespace vlm {

// "<data folder>/history.sqlite".
std::string HistoryDbPath(std::string_view data_folder);

// The number a picked text reads as: optional spaces, a currency sign or
// a trailing percent sign around a decimal number whose thousands may be
// grouped with commas ("$1,299.50", "-3.5 %"). Anything else is no number.
std::optional<double> ReadsAsNumber(std::string_view text);

// What the recorder keeps of one run.
struct HistoryEntry {
  std::string id;
  TimeStamp time = 0;
  RunOutcome outcome = RunOutcome::kNotSent;
  std::string reason;
  std::string data;
  std::string message;
  std::vector<PickedValue> values;
};

struct HistoryRun {
  std::int64_t run = 0;
  TimeStamp time = 0;
  RunOutcome outcome = RunOutcome::kNotSent;
  std::string reason;
  std::int64_t version = 0;  // the version this run stored; 0: data unchanged
  std::int64_t size = -1;    // its bytes; -1: unchanged
  bool has_message = false;
};

struct HistoryVersion {
  std::int64_t id = 0;
  TimeStamp time = 0;
  std::int64_t size = 0;
};

struct HistoryValue {
  TimeStamp time = 0;
  std::string tag;
  std::string text;
  std::optional<double> number;
};

// Registry `history\keepVersions` (per notification; 0 turns history off),
// `history\keepDays`, `history\maxMegabytes` (the largest histories give
// up their oldest versions first). A notification's newest version always
// stays: it is what the next run is compared with.
struct HistoryRetention {
  int keep_versions = 100;
  int keep_days = 365;
  int max_megabytes = 512;
};

struct RetentionCounts {
  std::int64_t versions_removed = 0;
  std::int64_t runs_removed = 0;
};

class HistoryDb {
 public:
  enum class Mode { kWrite, kRead };
  enum class Fault { kNone, kPassing, kDamaged };

  HistoryDb() = default;
  HistoryDb(HistoryDb&&) = default;
  HistoryDb& operator=(HistoryDb&&) = default;

  // kWrite creates the file and its tables when missing and checks an
  // existing one; kRead opens what is there (a missing file reads as an
  // empty history: true, and every query answers nothing).
  bool Open(const std::string& path, Mode mode, std::string* error);
  bool is_open() const { return db_ != nullptr; }
  void Close();
  // The fault of the last failure.
  Fault fault() const { return fault_; }

  // The writer's side. One transaction for the whole batch.
  bool Record(const std::vector<HistoryEntry>& batch, std::string* error);
  bool Forget(std::string_view id, std::string* error);
  bool Enforce(const HistoryRetention& retention, TimeStamp now, RetentionCounts* counts,
               std::string* error);

  // The readers' side; oldest first.
  bool Runs(std::string_view id, std::vector<HistoryRun>* runs, std::string* error);
  bool Versions(std::string_view id, std::vector<HistoryVersion>* versions, std::string* error);
  // The data of version `version` of notification `id`; false when there is
  // no such version.
  bool VersionData(std::string_view id, std::int64_t version, std::string* data,
                   std::string* error);
  // The newest stored data of the notification; false when it has none.
  bool LastData(std::string_view id, std::string* data, std::string* error);
  bool Values(std::string_view id, std::vector<HistoryValue>* values, std::string* error);
  // When each notification's data last changed (the time of its newest
  // version), by id.
  bool LastChanges(std::map<std::string, TimeStamp>* changes, std::string* error);

 private:
  bool Fail(std::string* error, const std::string& what);
  bool Exec(const char* sql, std::string* error);
  bool Prepare(const char* sql, SqliteStatementPtr* statement, std::string* error);
  // The writer's statements, prepared once, reset for each use.
  sqlite3_stmt* Cached(const char* sql, std::string* error);
  bool Compress(std::string_view bytes, std::string* out, std::string* error);
  bool Decompress(std::string_view frame, std::string* out, std::string* error);
  bool StoreEntry(const HistoryEntry& entry, std::string* error);

  SqlitePtr db_;
  std::map<const char*, SqliteStatementPtr> statements_;  // by their text's address
  Fault fault_ = Fault::kNone;
  ZstdCompressPtr compress_;
  ZstdDecompressPtr decompress_;
  // The writer's knowledge of each notification's newest version.
  struct Newest {
    std::uint64_t hash = 0;
    std::int64_t size = 0;
  };
  std::map<std::string, Newest, std::less<>> newest_;
};

// When each notification's data last changed (its newest stored version),
// by id, from the history of the data folder: for the list's "changed 3 h
// ago". A folder without a history gives an empty map and true.
bool ReadLastChanges(std::string_view data_folder, std::map<std::string, TimeStamp>* changes,
                     std::string* error);

}  // namespace vlm
