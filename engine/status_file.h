// The status file beside each alert file ("<alert file>.sts"): the
// notification's run-time state, enciphered with the file context.
#pragma once

#include <string>
#include <string_view>

#include "engine/alert_record.h"
#include "platform/disk.h"

namespace vlm {

// The plain text of a status, CR LF lines with tab indentation.
std::string StatusText(const AlertStatus& status);

// Reads the fields present in `text` over `status`; missing or unreadable
// fields keep their values. A text without an alertstatus element changes
// nothing.
void ParseStatusText(std::string_view text, AlertStatus* status);

// The bytes of a status file: the text enciphered with the file context.
std::string StatusFileBytes(const AlertStatus& status);

// Writes the status file whole (atomically). False with a reason on failure.
bool WriteStatusFile(Disk& disk, const std::string& path, const AlertStatus& status,
                     std::string* error);

// Status files may have newer bytes held elsewhere: a status journal keeps
// a run's status until its checkpoint writes it into the file. While a cache
// is attached, reads of the files it holds answer from it and writes of the
// files of its folder go to it, so that nobody reads a stale status or puts
// an older one in after a newer.
class StatusFileCache {
 public:
  virtual ~StatusFileCache() = default;
  // The bytes held for the file; false when none are.
  virtual bool Lookup(const std::string& path, std::string* bytes) = 0;
  // Whether writes of the file go to this cache rather than to the disk.
  virtual bool TakesWrites(const std::string& path) = 0;
  virtual bool Store(const std::string& path, std::string bytes, std::string* error) = 0;
  // The file is being removed: what is held for it must never reach it.
  virtual void Forget(const std::string& path) = 0;
};
void AttachStatusFileCache(StatusFileCache* cache);
void DetachStatusFileCache(StatusFileCache* cache);

// Removes the status file and whatever a cache holds for it.
void RemoveStatusFile(Disk& disk, const std::string& path);

// Reads the status file over `status`. False only when the file cannot be
// read; the status is then left as it was.
bool ReadStatusFile(Disk& disk, const std::string& path, AlertStatus* status);
// Reads over `status` what a cache holds for the file, which is newer than
// the file; false (and `status` untouched) when none holds anything. For
// those who keep statuses read earlier and must not miss a newer one.
bool ReadHeldStatus(const std::string& path, AlertStatus* status);

}  // namespace vlm
