/*
 * Lists the data folder's notifications under the cache's mutex. It sorts the names ending in
 * ".pts" and compares each file's modified time, and that of its status file, with the cached
 * entry. Loaded entries whose times match are moved into a new map, other files are loaded again,
 * and the new map replaces the old one. The list is then built in file-name order. Queued jobs are
 * laid over it after the lock is released.
 */
#include "ui/alert_list_cache.h"

#include <algorithm>

#include "engine/alert_file.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

// The name must be longer than the suffix, so a file called just ".pts" is left out.
bool IsAlertFileName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".pts") == 0;
}

}  // namespace

std::vector<ListedAlert> AlertListCache::List(const WebUiHost& host,
                                              std::vector<UnreadableAlert>* unreadable) {
  const std::string& folder = host.folders.data;
  Disk& disk = *host.store.disk;
  std::vector<ListedAlert> list;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A different folder discards every entry, so a file of the same name elsewhere is never taken
    // from the cache.
    if (folder != folder_) {
      entries_.clear();
      folder_ = folder;
    }
    std::vector<std::string> names;
    // A listing that fails counts as an empty folder, which empties the cache below.
    if (!disk.ListFiles(folder, &names)) names.clear();
    std::erase_if(names, [](const std::string& name) { return !IsAlertFileName(name); });
    std::sort(names.begin(), names.end());
    std::map<std::string, Entry> kept;
    for (const std::string& name : names) {
      const std::string path = JoinPath(folder, name);
      Entry seen;
      // The times are taken before the files are read: a write in between
      // leaves a newer time, which reads the file again next time.
      if (!disk.FileModifiedTime(path, &seen.alert_time)) continue;  // gone meanwhile
      if (!disk.FileModifiedTime(StatusFilePath(path), &seen.status_time)) seen.status_time = 0;
      auto old = entries_.find(name);
      // An entry that failed to load is read again on every call, even when its times have not
      // moved.
      if (old != entries_.end() && old->second.alert_time == seen.alert_time &&
          old->second.status_time == seen.status_time && old->second.loaded) {
        kept.emplace(name, std::move(old->second));
        continue;
      }
      seen.loaded = LoadAlertFile(host.store, path, LoadFlags{}, &seen.record, &seen.error);
      kept.emplace(name, std::move(seen));
    }
    // Names no longer in the folder are not carried into the new map, so they drop out here.
    entries_ = std::move(kept);

    list.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) {
      if (entry.loaded) {
        // Items start unqueued with no due time; the job overlay below fills both in.
        list.push_back({entry.record, false, 0});
      } else if (unreadable != nullptr) {
        unreadable->push_back({JoinPath(folder, name), entry.error.empty()
                                                           ? Message(msg::kUnreadableAlertReason)
                                                           : entry.error});
      }
    }
  }
  if (host.engine != nullptr) {
    std::map<std::string, ListedAlert*> by_id;
    // When two items share an id, emplace keeps the first, and only that one gets the job overlay.
    for (ListedAlert& item : list) by_id.emplace(item.record.id, &item);
    // Jobs come in due order: the first is the next run, the last has the newest status.
    for (Job& job : host.engine->QueuedJobs()) {
      const auto found = by_id.find(job.record.id);
      if (found == by_id.end()) continue;
      ListedAlert& item = *found->second;
      // Only the first job of an id sets next_due, while each later job overwrites the status, so
      // the last job's status wins.
      if (!item.queued) item.next_due = job.due;
      item.queued = true;
      item.record.status = std::move(job.record.status);
    }
  }
  return list;
}

}  // namespace vlm
