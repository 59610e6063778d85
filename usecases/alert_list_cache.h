// The notification list for callers that ask for it often (the API's list,
// scripts polling it): the same list as ListAlerts, but a file is read and
// deciphered again only when it changed since the last call. A change is
// told by the modified times of the alert file and its status file (and a
// status the status journal holds is always taken from it); files
// written less than a second ago are never kept (a file system's clock may
// be coarser than two writes), so a rewrite is never missed. Safe to share
// between threads; callers take turns.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usecases/alert_cases.h"

namespace vlm {

class AlertListCache {
 public:
  // As ListAlerts(ws, unreadable): in the order of the file names, with the
  // queue's statuses and due times.
  std::vector<ListedAlert> List(const Workspace& ws,
                                std::vector<UnreadableAlert>* unreadable = nullptr);

 private:
  struct Entry {
    TimeStamp alert_time = 0;
    TimeStamp status_time = 0;
    AlertRecord record;
  };
  std::mutex mutex_;
  std::string folder_;                    // the data folder the entries are of
  std::map<std::string, Entry> entries_;  // by file name
};

}  // namespace vlm
