#include "usecases/alert_list_cache.h"

#include <algorithm>

#include "platform/messages.h"

namespace vlm {

std::vector<ListedAlert> AlertListCache::List(const Workspace& ws,
                                              std::vector<UnreadableAlert>* unreadable) {
  Disk& disk = *ws.store.disk;
  std::vector<std::string> names;
  if (!disk.ListFiles(ws.folders.data, &names)) names.clear();
  std::erase_if(names, [](const std::string& name) {
    return name.size() < 4 || name.compare(name.size() - 4, 4, ".pts") != 0;
  });
  std::sort(names.begin(), names.end());
  // Only what was written before this moment may be kept.
  const TimeStamp settled = Now() - kTicksPerSecond;

  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_ != ws.folders.data) {
    entries_.clear();
    folder_ = ws.folders.data;
  }
  std::map<std::string, Entry> kept;
  std::vector<AlertRecord> records;
  records.reserve(names.size());
  for (const std::string& name : names) {
    const std::string path = JoinPath(ws.folders.data, name);
    Entry entry;
    disk.FileModifiedTime(path, &entry.alert_time);
    disk.FileModifiedTime(StatusFilePath(path), &entry.status_time);
    if (const auto found = entries_.find(name); found != entries_.end() && entry.alert_time != 0 &&
                                                found->second.alert_time == entry.alert_time &&
                                                found->second.status_time == entry.status_time) {
      records.push_back(found->second.record);
      // A status in the journal is newer than its file and leaves its time
      // alone: it is read again each time until the checkpoint writes it in.
      ReadHeldStatus(StatusFilePath(path), &records.back().status);
      kept.insert(entries_.extract(found));
      continue;
    }
    std::string error;
    if (!LoadAlertFile(ws.store, path, LoadFlags{}, &entry.record, &error)) {
      if (unreadable != nullptr) {
        unreadable->push_back(
            {path, error.empty() ? Message(msg::kUnreadableAlertReason) : std::move(error)});
      }
      continue;
    }
    records.push_back(entry.record);
    if (entry.alert_time != 0 && entry.alert_time < settled && entry.status_time < settled) {
      kept.emplace(name, std::move(entry));
    }
  }
  entries_ = std::move(kept);  // files that are gone are forgotten
  return ListLoaded(ws, std::move(records));
}

}  // namespace vlm
