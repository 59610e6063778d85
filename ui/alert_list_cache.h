// The notifications of the data folder as the list shows them, kept between
// requests so that a list of ten thousand does not decipher ten thousand
// files each time. Each call lists the folder and looks at the time of each
// alert and status file; only files whose time moved (every write replaces
// a file whole, so a written file has a new time) or that are new are read
// again, and files gone from the folder leave the cache. The statuses and
// due times of queued jobs are laid over as ListAlerts does. A file that
// does not load is named in `unreadable` each time until it loads.
// Thread-safe: one call fills the cache at a time.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/alert_commands.h"

namespace vlm {

class AlertListCache {
 public:
  // Every notification, as ListAlerts(host) gives them but in the order of
  // their file names.
  std::vector<ListedAlert> List(const WebUiHost& host,
                                std::vector<UnreadableAlert>* unreadable = nullptr);

 private:
  struct Entry {
    TimeStamp alert_time = 0;
    TimeStamp status_time = 0;  // 0: no status file
    bool loaded = false;
    AlertRecord record;
    std::string error;
  };
  std::mutex mutex_;
  std::string folder_;
  std::map<std::string, Entry> entries_;  // by file name
};

}  // namespace vlm
