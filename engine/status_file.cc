/*
 * Turns an AlertStatus into tab-indented CR LF text and back, and sends the enciphered bytes of
 * status files through any attached StatusFileCache before the disk. A process-wide list of raw
 * cache pointers, guarded by one mutex, is searched in attach order: writes go to the first cache
 * whose TakesWrites accepts the path, reads answer from the first cache holding bytes, and removal
 * makes the writing cache forget the path before the file is deleted. A cache must be detached
 * before it is destroyed, since the list keeps only its pointer.
 */
#include "engine/status_file.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/alert_limits.h"
#include "platform/file_cipher.h"
#include "platform/text.h"

namespace vlm {

std::string StatusText(const AlertStatus& s) {
  std::string out = "<alertstatus>\r\n";
  out += StrPrintf("\t<state>%d</state>\r\n", s.state);
  // Only the low half is tested, as the stored files always have.
  if (static_cast<std::uint32_t>(s.sent_time) != 0) {
    out += "\t<sent_time>" + FormatTimeStamp(s.sent_time) + "</sent_time>\r\n";
  }
  out += StrPrintf("\t<sent_number>%d</sent_number>\r\n", s.sent_number);
  if (static_cast<std::uint32_t>(s.query_time) != 0) {
    out += "\t<query_time>" + FormatTimeStamp(s.query_time) + "</query_time>\r\n";
  }
  // Empty strings are left out, so parsing such a text later keeps whatever the target status
  // already held.
  if (!s.historic_data.empty()) {
    out += "\t<historic_data>" + s.historic_data + "</historic_data>\r\n";
  }
  if (!s.sent_ones.empty()) out += "\t<sent_ones>" + s.sent_ones + "</sent_ones>\r\n";
  out += "</alertstatus>\r\n";
  return out;
}

void ParseStatusText(std::string_view text, AlertStatus* s) {
  std::string_view body;
  if (!ReadElementView(text, "alertstatus", &body)) return;
  // The cap applies to the element's body before any field is looked up inside it.
  if (body.size() > kMaxFileText) body = body.substr(0, kMaxFileText);
  std::string_view value;
  // The state is narrowed to 16 bits, so a stored value above 65535 wraps.
  if (ReadElementView(body, "state", &value)) s->state = static_cast<std::uint16_t>(ReadInt(value));
  if (ReadElementView(body, "sent_number", &value)) s->sent_number = ReadInt(value);
  // Shared by both times; each is assigned only when ParseTimeStamp succeeds, so an unreadable
  // time keeps the earlier value.
  TimeStamp stamp = 0;
  if (ReadElementView(body, "sent_time", &value) && ParseTimeStamp(value, &stamp)) {
    s->sent_time = stamp;
  }
  if (ReadElementView(body, "query_time", &value) && ParseTimeStamp(value, &stamp)) {
    s->query_time = stamp;
  }
  if (ReadElementView(body, "historic_data", &value)) s->historic_data.assign(value);
  if (ReadElementView(body, "sent_ones", &value)) s->sent_ones.assign(value);
}

namespace {

// Guards the cache list; WriteStatusFile also holds it across a cache's Store.
std::mutex caches_lock;
std::vector<StatusFileCache*>& Caches() {
  static std::vector<StatusFileCache*> caches;
  return caches;
}

// The cache that takes writes of the path, if any; caches_lock held.
StatusFileCache* WritingCacheLocked(const std::string& path) {
  // The first match in attach order wins.
  for (StatusFileCache* cache : Caches()) {
    if (cache->TakesWrites(path)) return cache;
  }
  return nullptr;
}

}  // namespace

void AttachStatusFileCache(StatusFileCache* cache) {
  std::lock_guard<std::mutex> guard(caches_lock);
  Caches().push_back(cache);
}

void DetachStatusFileCache(StatusFileCache* cache) {
  std::lock_guard<std::mutex> guard(caches_lock);
  // std::erase removes every entry equal to the pointer, so a cache attached twice is gone after
  // one detach.
  std::erase(Caches(), cache);
}

void RemoveStatusFile(Disk& disk, const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(caches_lock);
    // Forgetting comes before the disk removal, so held bytes cannot be written in after the file
    // is gone.
    if (StatusFileCache* cache = WritingCacheLocked(path)) cache->Forget(path);
  }
  disk.RemoveFile(path);
}

std::string StatusFileBytes(const AlertStatus& status) {
  return Encipher(FileContext(), StatusText(status));
}

bool WriteStatusFile(Disk& disk, const std::string& path, const AlertStatus& status,
                     std::string* error) {
  {
    // Held across the store, so that the cache cannot go meanwhile.
    std::lock_guard<std::mutex> guard(caches_lock);
    if (StatusFileCache* cache = WritingCacheLocked(path)) {
      return cache->Store(path, StatusFileBytes(status), error);
    }
  }
  // Reached only when no cache takes the path; the lock is already released, so a direct disk
  // write does not hold up other cache users.
  return disk.WriteFile(path, StatusFileBytes(status), error);
}

namespace {

bool LookupHeld(const std::string& path, std::string* bytes) {
  std::lock_guard<std::mutex> guard(caches_lock);
  for (StatusFileCache* cache : Caches()) {
    // Any cache answers, not only one that takes writes, so a read-only view is consulted too.
    if (cache->Lookup(path, bytes)) return true;
  }
  return false;
}

}  // namespace

bool ReadStatusFile(Disk& disk, const std::string& path, AlertStatus* status) {
  std::string bytes;
  // Cached bytes win over the disk; the disk read is capped at kMaxFileText.
  if (!LookupHeld(path, &bytes) && !disk.ReadFile(path, kMaxFileText, &bytes, nullptr)) {
    return false;
  }
  // Deciphered text without an alertstatus element still returns true and leaves the status
  // unchanged.
  ParseStatusText(Decipher(FileContext(), bytes), status);
  return true;
}

bool ReadHeldStatus(const std::string& path, AlertStatus* status) {
  std::string bytes;
  // No disk fallback here, unlike ReadStatusFile.
  if (!LookupHeld(path, &bytes)) return false;
  ParseStatusText(Decipher(FileContext(), bytes), status);
  return true;
}

}  // namespace vlm
