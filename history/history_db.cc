/*
 * Keeps the run history in an SQLite file. For each notification it stores its versions of
 * gathered data, compressed with zstd and written only when they differ from the newest one. It
 * also stores its runs, each with outcome, reason, optional compressed message and the version it
 * produced, and the values picked in each run, with a number when the text reads as one. Open must
 * succeed in write mode before Record, Forget and Enforce. The readers also work on a read-only
 * connection and return nothing when the file does not exist. All methods share one connection's
 * state: the newest_ cache of fingerprint and size, the statement cache, the compression contexts,
 * and fault_, which Fail sets to separate damage from passing trouble.
 */
#include "history/history_db.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <utility>

namespace vlm {
namespace {

// The stored outcome numbers; fixed, whatever the engine's enum becomes.
int StoredOutcome(RunOutcome outcome) {
  // Any outcome not listed is stored as failed.
  switch (outcome) {
    case RunOutcome::kSent: return 0;
    case RunOutcome::kNotSent: return 1;
    case RunOutcome::kFailed: return 2;
  }
  return 2;
}

// Stored numbers other than 0 and 1 read back as failed.
RunOutcome OutcomeOf(int stored) {
  switch (stored) {
    case 0: return RunOutcome::kSent;
    case 1: return RunOutcome::kNotSent;
    default: return RunOutcome::kFailed;
  }
}

// The data's fingerprint against the newest version: FNV-1a taken over
// eight bytes at a time (a page hashes in a few microseconds), then the
// length. Two different pages meeting by chance in 64 bits is not a risk
// worth a decompression on every unchanged run.
std::uint64_t Fingerprint(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t hash = 1469598103934665603ull;
  size_t i = 0;
  // memcpy reads each word without alignment demands, in host byte order; the xor-shift folds high
  // bits down before the next word is mixed in.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 29;
  }
  // The last 0 to 7 bytes are mixed in one at a time, and the length is folded in at the end.
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return (hash ^ bytes.size()) * kPrime;
}

// The fastest level: it already shrinks pages several times over, and the
// writer keeps up with many workers only when compressing costs little.
constexpr int kCompressionLevel = 1;

// A decompressed version never exceeds this; a frame claiming more is damage.
constexpr unsigned long long kMaxVersionBytes = 1ull << 30;

// A run's version is NULL when its data matched the newest version. The ON DELETE CASCADE clauses
// act only with foreign_keys on, which Open sets. Deleting a version then deletes the runs that
// stored it, and deleting a run deletes its picked values.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS versions(
  id INTEGER PRIMARY KEY, alert TEXT NOT NULL, time INTEGER NOT NULL,
  size INTEGER NOT NULL, hash INTEGER NOT NULL, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS versions_by_alert ON versions(alert, id);
CREATE TABLE IF NOT EXISTS runs(
  id INTEGER PRIMARY KEY, alert TEXT NOT NULL, time INTEGER NOT NULL,
  outcome INTEGER NOT NULL, reason TEXT NOT NULL,
  version INTEGER REFERENCES versions(id) ON DELETE CASCADE, message BLOB);
CREATE INDEX IF NOT EXISTS runs_by_alert ON runs(alert, time);
CREATE INDEX IF NOT EXISTS runs_by_version ON runs(version);
CREATE TABLE IF NOT EXISTS picked(
  run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  tag TEXT NOT NULL, text BLOB NOT NULL, number REAL);
CREATE INDEX IF NOT EXISTS picked_by_run ON picked(run);
)";

void BindText(sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement is
  // stepped.
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* s, int index, std::string_view bytes) {
  sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::string ColumnBytes(sqlite3_stmt* s, int column) {
  const void* bytes = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  // A NULL column and a zero-length blob both return a null pointer, and both give an empty
  // string.
  return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), size);
}

}  // namespace

std::string HistoryDbPath(std::string_view data_folder) {
  std::string path(data_folder);
  // Example: "/data" and "/data/" both give "/data/history.sqlite"; an empty folder gives
  // "history.sqlite" in the working directory.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "history.sqlite";
}

std::optional<double> ReadsAsNumber(std::string_view text) {
  auto trim = [](std::string_view* t) {
    while (!t->empty() && (t->front() == ' ' || t->front() == '\t')) t->remove_prefix(1);
    while (!t->empty() && (t->back() == ' ' || t->back() == '\t')) t->remove_suffix(1);
  };
  // Example: " -$1,234.50 " loses its outer spaces, then the sign and the dollar sign, and the
  // digit loop builds "-1234.50", which reads as -1234.5. A sign placed after the currency sign,
  // as in "$-5", is rejected by the loop.
  trim(&text);
  std::string sign;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    sign = text.front();
    text.remove_prefix(1);
  }
  for (const std::string_view currency : {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5"}) {
    if (text.starts_with(currency)) {
      text.remove_prefix(currency.size());
      break;
    }
  }
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  trim(&text);
  // Digits with optional comma groups of three, then an optional fraction.
  std::string plain = sign;
  size_t i = 0, digits = 0, group = 0;
  bool grouped = false;
  for (; i < text.size() && text[i] != '.'; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      plain += c;
      ++digits;
      ++group;
    } else if (c == ',' && digits > 0 && (!grouped ? group <= 3 : group == 3)) {
      grouped = true;
      group = 0;
    } else {
      return std::nullopt;
    }
  }
  if (grouped && group != 3) return std::nullopt;
  if (i < text.size()) {
    plain += '.';
    for (++i; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      plain += text[i];
      ++digits;
    }
  }
  // A lone "." or sign has no digits and is refused; ".5" has one digit and reads as 0.5.
  if (digits == 0) return std::nullopt;
  const double value = std::strtod(plain.c_str(), nullptr);
  // A digit string too long for a double overflows to infinity and is refused.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool HistoryDb::Fail(std::string* error, const std::string& what) {
  // The low byte of the extended code is the primary result code. Without a connection, the
  // failure counts as SQLITE_CANTOPEN, which is a passing fault. Returning false lets callers
  // write return Fail(...).
  const int code = db_ ? sqlite3_extended_errcode(db_.get()) & 0xff : SQLITE_CANTOPEN;
  fault_ = code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? Fault::kDamaged : Fault::kPassing;
  if (error != nullptr) {
    *error = what;
    if (db_) *error += std::string(": ") + sqlite3_errmsg(db_.get());
  }
  return false;
}

bool HistoryDb::Exec(const char* sql, std::string* error) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(error, "cannot update the history");
  }
  return true;
}

bool HistoryDb::Prepare(const char* sql, SqliteStatementPtr* statement, std::string* error) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    return Fail(error, "cannot read the history");
  }
  statement->reset(raw);
  return true;
}

bool HistoryDb::Open(const std::string& path, Mode mode, std::string* error) {
  Close();
  fault_ = Fault::kNone;
  // A missing file in read mode succeeds without a connection, so the readers report no history
  // instead of creating an empty file.
  if (mode == Mode::kRead && ::access(path.c_str(), F_OK) != 0) return true;
  const int flags =
      (mode == Mode::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
      SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is kept even when opening fails, so that Fail can read its error message; Close
  // then releases it.
  db_.reset(raw);
  if (opened != SQLITE_OK) {
    Fail(error, "cannot open " + path);
    Close();
    return false;
  }
  // A write connection waits up to 2 s, and a read connection up to 1 s, for a lock held by
  // another connection before failing as busy.
  sqlite3_busy_timeout(db_.get(), mode == Mode::kWrite ? 2000 : 1000);
  if (mode == Mode::kRead) {
    // Reading the schema is where a file that is no database shows itself.
    if (!Exec("PRAGMA foreign_keys=ON; SELECT count(*) FROM sqlite_master;", error)) {
      Close();
      return false;
    }
    return true;
  }
  // Page reuse set before the first table exists; a later pass hands freed
  // pages back to the file system.
  bool ok = Exec("PRAGMA auto_vacuum=INCREMENTAL;", error) &&
            Exec("PRAGMA journal_mode=WAL;", error) &&
            Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", error);
  // WAL lets read-only connections read while the writer works.
  if (ok) {
    SqliteStatementPtr check;
    ok = Prepare("PRAGMA quick_check;", &check, error);
    // quick_check returns one row whose text is "ok" for a sound file; otherwise the text
    // describes the damage and goes into the error.
    if (ok && sqlite3_step(check.get()) == SQLITE_ROW) {
      const std::string verdict = ColumnBytes(check.get(), 0);
      if (verdict != "ok") {
        fault_ = Fault::kDamaged;
        if (error != nullptr) *error = "damaged: " + verdict;
        ok = false;
      }
    } else if (ok) {
      ok = Fail(error, "cannot check " + path);
    }
  }
  // The schema is created only on a file that passed the check.
  ok = ok && Exec(kSchema, error);
  if (!ok) Close();
  if (ok) {
    // The contexts are created once per successful open; Compress and Decompress also create them
    // when missing.
    compress_.reset(ZSTD_createCCtx());
    decompress_.reset(ZSTD_createDCtx());
  }
  return ok;
}

void HistoryDb::Close() {
  // Statements are finalized before the connection they belong to is closed. The newest cache is
  // dropped because it describes that connection's file.
  newest_.clear();
  statements_.clear();
  db_.reset();
}

sqlite3_stmt* HistoryDb::Cached(const char* sql, std::string* error) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    SqliteStatementPtr statement;
    if (!Prepare(sql, &statement, error)) return nullptr;
    found = statements_.emplace(sql, std::move(statement)).first;
  }
  // Each hand-out resets the statement and clears its bindings, so a parameter the caller leaves
  // unbound is NULL rather than a value left from the previous use.
  sqlite3_reset(found->second.get());
  sqlite3_clear_bindings(found->second.get());
  return found->second.get();
}

bool HistoryDb::Compress(std::string_view bytes, std::string* out, std::string* error) {
  if (!compress_) compress_.reset(ZSTD_createCCtx());
  // The buffer is first sized to the worst case, then cut to the frame's actual length.
  out->resize(ZSTD_compressBound(bytes.size()));
  const size_t made = ZSTD_compressCCtx(compress_.get(), out->data(), out->size(), bytes.data(),
                                        bytes.size(), kCompressionLevel);
  if (ZSTD_isError(made)) {
    fault_ = Fault::kPassing;
    *error = std::string("cannot compress: ") + ZSTD_getErrorName(made);
    return false;
  }
  out->resize(made);
  return true;
}

bool HistoryDb::Decompress(std::string_view frame, std::string* out, std::string* error) {
  if (!decompress_) decompress_.reset(ZSTD_createDCtx());
  // The content size in the frame header bounds the allocation. A frame that lacks one, or claims
  // more than 1 GiB, counts as damage, so damaged bytes never set the allocation size.
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > kMaxVersionBytes) {
    fault_ = Fault::kDamaged;
    *error = "a stored version is damaged";
    return false;
  }
  out->resize(size);
  const size_t made =
      ZSTD_decompressDCtx(decompress_.get(), out->data(), out->size(), frame.data(), frame.size());
  // A frame that decompresses to any length other than the one its header states is also damage.
  if (ZSTD_isError(made) || made != size) {
    fault_ = Fault::kDamaged;
    *error = "a stored version is damaged";
    return false;
  }
  return true;
}

bool HistoryDb::StoreEntry(const HistoryEntry& entry, std::string* error) {
  const std::uint64_t hash = Fingerprint(entry.data);
  const auto size = static_cast<std::int64_t>(entry.data.size());
  auto known = newest_.find(entry.id);
  // On a cache miss, the newest stored version supplies the hash and size. A notification with no
  // version leaves known at end, so its first data is always stored.
  if (known == newest_.end()) {
    sqlite3_stmt* last =
        Cached("SELECT hash, size FROM versions WHERE alert=? ORDER BY id DESC LIMIT 1", error);
    if (last == nullptr) return false;
    BindText(last, 1, entry.id);
    const int step = sqlite3_step(last);
    if (step == SQLITE_ROW) {
      known =
          newest_
              .emplace(entry.id, Newest{static_cast<std::uint64_t>(sqlite3_column_int64(last, 0)),
                                        sqlite3_column_int64(last, 1)})
              .first;
    } else if (step != SQLITE_DONE) {
      return Fail(error, "cannot read the history");
    }
    // A statement left on a row would hold its snapshot and stop checkpoints.
    sqlite3_reset(last);
  }
  std::int64_t version = 0;
  // A new version is stored only when the hash or size differs from the newest. Example: three
  // runs that gather the same page store one version and three runs, the last two with a NULL
  // version.
  if (known == newest_.end() || known->second.hash != hash || known->second.size != size) {
    std::string frame;
    if (!Compress(entry.data, &frame, error)) return false;
    sqlite3_stmt* insert =
        Cached("INSERT INTO versions(alert, time, size, hash, data) VALUES(?,?,?,?,?)", error);
    if (insert == nullptr) return false;
    BindText(insert, 1, entry.id);
    sqlite3_bind_int64(insert, 2, entry.time);
    sqlite3_bind_int64(insert, 3, size);
    // The unsigned hash is stored as its bit pattern in a signed column and cast back when read,
    // so the comparison stays exact.
    sqlite3_bind_int64(insert, 4, static_cast<std::int64_t>(hash));
    BindBlob(insert, 5, frame);
    if (sqlite3_step(insert) != SQLITE_DONE) return Fail(error, "cannot store a version");
    version = sqlite3_last_insert_rowid(db_.get());
    // The cache changes before the transaction commits, which is why Record clears it on rollback.
    newest_[entry.id] = Newest{hash, size};
  }
  sqlite3_stmt* run =
      Cached("INSERT INTO runs(alert, time, outcome, reason, version, message) VALUES(?,?,?,?,?,?)",
             error);
  if (run == nullptr) return false;
  BindText(run, 1, entry.id);
  sqlite3_bind_int64(run, 2, entry.time);
  sqlite3_bind_int(run, 3, StoredOutcome(entry.outcome));
  BindText(run, 4, entry.reason);
  // When version is left unbound it is NULL, because Cached cleared the bindings.
  if (version != 0) sqlite3_bind_int64(run, 5, version);
  // An empty message also stays NULL, which Runs reports as a run without a message.
  if (!entry.message.empty()) {
    std::string frame;
    if (!Compress(entry.message, &frame, error)) return false;
    BindBlob(run, 6, frame);
  }
  if (sqlite3_step(run) != SQLITE_DONE) return Fail(error, "cannot store a run");
  const std::int64_t run_id = sqlite3_last_insert_rowid(db_.get());
  if (entry.values.empty()) return true;
  sqlite3_stmt* value = Cached("INSERT INTO picked(run, tag, text, number) VALUES(?,?,?,?)", error);
  if (value == nullptr) return false;
  for (const PickedValue& picked : entry.values) {
    // Each value row needs a reset because the previous step finished the statement. The number
    // column stays NULL when the text does not read as a number.
    sqlite3_reset(value);
    sqlite3_clear_bindings(value);
    sqlite3_bind_int64(value, 1, run_id);
    BindText(value, 2, picked.tag);
    BindBlob(value, 3, picked.text);
    if (const std::optional<double> number = ReadsAsNumber(picked.text)) {
      sqlite3_bind_double(value, 4, *number);
    }
    if (sqlite3_step(value) != SQLITE_DONE) return Fail(error, "cannot store a value");
  }
  return true;
}

bool HistoryDb::Record(const std::vector<HistoryEntry>& batch, std::string* error) {
  if (!db_) return Fail(error, "the history is not open");
  if (batch.empty()) return true;
  // BEGIN IMMEDIATE takes the write lock at once, under the busy timeout, so the batch is stored
  // whole or not at all.
  if (!Exec("BEGIN IMMEDIATE;", error)) return false;
  for (const HistoryEntry& entry : batch) {
    // One failing entry rolls back the whole batch, including the entries stored before it.
    if (!StoreEntry(entry, error)) {
      sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
      newest_.clear();  // it may name versions the rollback took back
      return false;
    }
  }
  if (!Exec("COMMIT;", error)) {
    sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    newest_.clear();
    return false;
  }
  return true;
}

bool HistoryDb::Forget(std::string_view id, std::string* error) {
  if (!db_) return Fail(error, "the history is not open");
  // The cache entry is dropped first; if the deletion rolls back, the next StoreEntry simply reads
  // the newest version again.
  newest_.erase(std::string(id));
  if (!Exec("BEGIN IMMEDIATE;", error)) return false;
  bool ok = true;
  // Runs are deleted first, including those with a NULL version that no cascade would reach; their
  // picked values go with them by cascade.
  for (const char* sql : {"DELETE FROM runs WHERE alert=?", "DELETE FROM versions WHERE alert=?"}) {
    SqliteStatementPtr remove;
    ok = ok && Prepare(sql, &remove, error);
    if (!ok) break;
    BindText(remove.get(), 1, id);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) ok = Fail(error, "cannot delete a history");
  }
  if (ok) return Exec("COMMIT;", error);
  sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
  return false;
}

bool HistoryDb::Enforce(const HistoryRetention& retention, TimeStamp now, RetentionCounts* counts,
                        std::string* error) {
  if (!db_) return Fail(error, "the history is not open");
  RetentionCounts done;
  // Runs one statement with its parameters; a step that does not finish fails the trim.
  auto run = [&](const char* sql, auto bind) {
    SqliteStatementPtr statement;
    if (!Prepare(sql, &statement, error)) return false;
    bind(statement.get());
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return Fail(error, "cannot trim the history");
    return true;
  };
  if (!Exec("BEGIN IMMEDIATE;", error)) return false;
  bool ok = true;
  // The counts taken before and after are compared, so the removed totals include rows deleted by
  // cascades.
  std::int64_t versions_before = 0, runs_before = 0;
  {
    SqliteStatementPtr count;
    ok = Prepare("SELECT (SELECT count(*) FROM versions), (SELECT count(*) FROM runs)", &count,
                 error);
    if (ok && sqlite3_step(count.get()) == SQLITE_ROW) {
      versions_before = sqlite3_column_int64(count.get(), 0);
      runs_before = sqlite3_column_int64(count.get(), 1);
    }
  }
  // Example: with keep_versions 3 and versions 1 to 5 of one notification, row_number gives
  // version 5 place 1 and version 1 place 5. Versions 1 and 2 are deleted, and the runs that
  // stored them go by cascade.
  if (ok && retention.keep_versions > 0) {
    // The versions past each notification's newest `keep_versions`.
    ok =
        run("DELETE FROM versions WHERE id IN (SELECT id FROM (SELECT id, row_number() OVER "
            "(PARTITION BY alert ORDER BY id DESC) AS place FROM versions) WHERE place > ?)",
            [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, retention.keep_versions); });
  }
  if (ok && retention.keep_days > 0) {
    // Each notification's newest version stays however old it is, while older runs are deleted
    // regardless.
    const TimeStamp cutoff = now - retention.keep_days * kTicksPerDay;
    ok = run("DELETE FROM versions WHERE time < ? AND id NOT IN "
             "(SELECT max(id) FROM versions GROUP BY alert)",
             [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, cutoff); }) &&
         run("DELETE FROM runs WHERE time < ?",
             [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, cutoff); });
  }
  if (ok && retention.max_megabytes > 0) {
    // limit is in bytes; for example, 100 megabytes gives 104,857,600. Sizes are the stored
    // compressed lengths of versions and messages.
    const std::int64_t limit = static_cast<std::int64_t>(retention.max_megabytes) << 20;
    SqliteStatementPtr sizes;
    ok = Prepare("SELECT alert, sum(length(data)), count(*) FROM versions GROUP BY alert", &sizes,
                 error);
    std::int64_t total = 0;
    // The largest histories first; one version at a time, so that the sizes
    // even out rather than one history emptying.
    std::priority_queue<std::pair<std::int64_t, std::string>> largest;
    while (ok && sqlite3_step(sizes.get()) == SQLITE_ROW) {
      const std::int64_t bytes = sqlite3_column_int64(sizes.get(), 1);
      total += bytes;
      // A history with a single version is never queued, because its newest version always stays.
      if (sqlite3_column_int64(sizes.get(), 2) > 1)
        largest.emplace(bytes, ColumnBytes(sizes.get(), 0));
    }
    SqliteStatementPtr messages;
    if (ok && Prepare("SELECT coalesce(sum(length(message)), 0) FROM runs", &messages, error) &&
        sqlite3_step(messages.get()) == SQLITE_ROW) {
      total += sqlite3_column_int64(messages.get(), 0);
    }
    SqliteStatementPtr oldest, remove;
    ok = ok &&
         Prepare(
             "SELECT id, length(data), (SELECT count(*) FROM versions WHERE alert=?1) "
             "FROM versions WHERE alert=?1 ORDER BY id LIMIT 1",
             &oldest, error) &&
         Prepare("DELETE FROM versions WHERE id=?", &remove, error);
    // Example: limit 12 MB, with histories of 10 MB and 4 MB, for 14 MB in total. The larger
    // history loses its oldest version, say 1 MB, and returns to the queue at 9 MB. It is still on
    // top, loses another version, and the loop stops at 12 MB.
    while (ok && total > limit && !largest.empty()) {
      auto [bytes, alert] = largest.top();
      largest.pop();
      sqlite3_reset(oldest.get());
      BindText(oldest.get(), 1, alert);
      if (sqlite3_step(oldest.get()) != SQLITE_ROW) continue;
      if (sqlite3_column_int64(oldest.get(), 2) <= 1) continue;  // the newest stays
      const std::int64_t freed = sqlite3_column_int64(oldest.get(), 1);
      sqlite3_reset(remove.get());
      sqlite3_bind_int64(remove.get(), 1, sqlite3_column_int64(oldest.get(), 0));
      if (sqlite3_step(remove.get()) != SQLITE_DONE) {
        ok = Fail(error, "cannot trim the history");
        break;
      }
      total -= freed;
      // The history is queued again with its size reduced by what was freed, so it is weighed once
      // more against the others.
      largest.emplace(bytes - freed, std::move(alert));
    }
  }
  // A history begins with its oldest kept version: the runs before it only
  // said "unchanged" of data no longer there.
  ok = ok && run("DELETE FROM runs WHERE id IN (SELECT r.id FROM runs r JOIN (SELECT alert, "
                 "min(time) AS first FROM versions GROUP BY alert) v ON v.alert = r.alert "
                 "WHERE r.time < v.first)",
                 [](sqlite3_stmt*) {});
  if (ok) {
    SqliteStatementPtr count;
    ok = Prepare("SELECT (SELECT count(*) FROM versions), (SELECT count(*) FROM runs)", &count,
                 error);
    if (ok && sqlite3_step(count.get()) == SQLITE_ROW) {
      done.versions_removed = versions_before - sqlite3_column_int64(count.get(), 0);
      done.runs_removed = runs_before - sqlite3_column_int64(count.get(), 1);
    }
  }
  // A failure in any step, or in the commit, undoes every step; newest_ is dropped because it may
  // no longer match the file.
  if (!ok || !Exec("COMMIT;", error)) {
    sqlite3_exec(db_.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    newest_.clear();
    return false;
  }
  if (done.versions_removed + done.runs_removed > 0) {
    // Freed pages go back to the file system only when something was removed. A failure here does
    // not fail the trim, which has already committed.
    sqlite3_exec(db_.get(), "PRAGMA incremental_vacuum;", nullptr, nullptr, nullptr);
  }
  // counts is written only after a successful commit.
  if (counts != nullptr) *counts = done;
  return true;
}

bool HistoryDb::Runs(std::string_view id, std::vector<HistoryRun>* runs, std::string* error) {
  runs->clear();
  // Without a connection, as when the file did not exist in read mode, the history is simply
  // empty.
  if (!db_) return true;
  SqliteStatementPtr s;
  if (!Prepare("SELECT r.id, r.time, r.outcome, r.reason, r.version, v.size, "
               "r.message IS NOT NULL FROM runs r LEFT JOIN versions v ON v.id = r.version "
               "WHERE r.alert=? ORDER BY r.time, r.id",
               &s, error)) {
    return false;
  }
  BindText(s.get(), 1, id);
  int step;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    HistoryRun& r = runs->emplace_back();
    r.run = sqlite3_column_int64(s.get(), 0);
    r.time = sqlite3_column_int64(s.get(), 1);
    r.outcome = OutcomeOf(sqlite3_column_int(s.get(), 2));
    r.reason = ColumnBytes(s.get(), 3);
    // A NULL version reads as 0, meaning the run found its data unchanged; size is then not read.
    r.version = sqlite3_column_int64(s.get(), 4);
    if (r.version != 0) r.size = sqlite3_column_int64(s.get(), 5);
    r.has_message = sqlite3_column_int(s.get(), 6) != 0;
  }
  // Any step result other than DONE ends the rows and fails the read.
  return step == SQLITE_DONE || Fail(error, "cannot read the history");
}

bool HistoryDb::Versions(std::string_view id, std::vector<HistoryVersion>* versions,
                         std::string* error) {
  versions->clear();
  if (!db_) return true;
  SqliteStatementPtr s;
  if (!Prepare("SELECT id, time, size FROM versions WHERE alert=? ORDER BY id", &s, error)) {
    return false;
  }
  BindText(s.get(), 1, id);
  int step;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    versions->push_back({sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1),
                         sqlite3_column_int64(s.get(), 2)});
  }
  return step == SQLITE_DONE || Fail(error, "cannot read the history");
}

bool HistoryDb::VersionData(std::string_view id, std::int64_t version, std::string* data,
                            std::string* error) {
  // No connection, or no matching version, gives false without an error text. The alert must match
  // as well, so another notification's version id finds nothing.
  if (!db_) return false;
  SqliteStatementPtr s;
  if (!Prepare("SELECT data FROM versions WHERE alert=? AND id=?", &s, error)) return false;
  BindText(s.get(), 1, id);
  sqlite3_bind_int64(s.get(), 2, version);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
  return Decompress(ColumnBytes(s.get(), 0), data, error);
}

bool HistoryDb::LastData(std::string_view id, std::string* data, std::string* error) {
  if (!db_) return false;
  SqliteStatementPtr s;
  if (!Prepare("SELECT data FROM versions WHERE alert=? ORDER BY id DESC LIMIT 1", &s, error)) {
    return false;
  }
  BindText(s.get(), 1, id);
  // The newest version is the one with the highest id.
  if (sqlite3_step(s.get()) != SQLITE_ROW) return false;
  return Decompress(ColumnBytes(s.get(), 0), data, error);
}

bool HistoryDb::Values(std::string_view id, std::vector<HistoryValue>* values, std::string* error) {
  values->clear();
  if (!db_) return true;
  SqliteStatementPtr s;
  if (!Prepare("SELECT r.time, p.tag, p.text, p.number FROM picked p JOIN runs r ON r.id = p.run "
               "WHERE r.alert=? ORDER BY r.time, r.id, p.rowid",
               &s, error)) {
    return false;
  }
  BindText(s.get(), 1, id);
  int step;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    HistoryValue& v = values->emplace_back();
    v.time = sqlite3_column_int64(s.get(), 0);
    v.tag = ColumnBytes(s.get(), 1);
    v.text = ColumnBytes(s.get(), 2);
    // number stays empty for values whose text did not read as a number when they were stored.
    if (sqlite3_column_type(s.get(), 3) != SQLITE_NULL)
      v.number = sqlite3_column_double(s.get(), 3);
  }
  return step == SQLITE_DONE || Fail(error, "cannot read the history");
}

bool HistoryDb::LastChanges(std::map<std::string, TimeStamp>* changes, std::string* error) {
  changes->clear();
  if (!db_) return true;
  SqliteStatementPtr s;
  // A notification's newest version time is when its data last changed, since unchanged runs store
  // no version.
  if (!Prepare("SELECT alert, max(time) FROM versions GROUP BY alert", &s, error)) return false;
  int step;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    (*changes)[ColumnBytes(s.get(), 0)] = sqlite3_column_int64(s.get(), 1);
  }
  return step == SQLITE_DONE || Fail(error, "cannot read the history");
}

bool ReadLastChanges(std::string_view data_folder, std::map<std::string, TimeStamp>* changes,
                     std::string* error) {
  HistoryDb db;
  // A missing history file gives an empty map and true, because Open in read mode succeeds without
  // a connection.
  return db.Open(HistoryDbPath(data_folder), HistoryDb::Mode::kRead, error) &&
         db.LastChanges(changes, error);
}

}  // namespace vlm
