// The engine's job queue: (due time, copy of a notification) pairs kept in
// due-time order, jobs with equal times in the order they were added. Not
// locked itself; the engine guards it with its queue lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/alert_record.h"
#include "platform/timestamp.h"

namespace vlm {

struct Job {
  TimeStamp due = 0;
  AlertRecord record;  // with the status that travels with the job
  // The status is already on its way to its file (a finished run's), so a
  // flush of the queue need not write it again.
  bool status_saved = false;
};

// Jobs due up to this much after now are taken early.
inline constexpr TimeStamp kTakeAhead = 5 * kTicksPerSecond;
// Jobs overdue by more than this are dropped unrun.
inline constexpr TimeStamp kTakeOverdue = 15 * kTicksPerMinute;

class JobQueue {
 public:
  // After every job due at the same time or earlier.
  void Add(Job job);
  // Removes jobs from the head while they are due before now + 5 s; the first
  // one due after now - 15 min is handed out, older ones go to `dropped`.
  bool TakeDue(TimeStamp now, Job* job, std::vector<Job>* dropped);
  bool Contains(std::string_view id) const;
  // Removes and returns every job of the notification.
  std::vector<Job> Remove(std::string_view id);
  std::vector<Job> TakeAll();
  // "<position>- <name> (<id>) : <due time>\n" per job.
  std::string DumpText() const;
  // Copies of the jobs in queue order.
  std::vector<Job> jobs() const;
  size_t size() const { return jobs_.size(); }

 private:
  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  void Count(const Job& job);
  void Uncount(const Job& job);

  // By due time; a job joins the end of its equal range, so equal times keep
  // the order of adding. A job holds a whole record: a sorted sequence would
  // move many of them on every insertion, a tree moves none.
  std::multimap<TimeStamp, Job> jobs_;
  // Jobs per id, so that the test after every run (is one queued?) does not
  // walk the whole queue.
  std::unordered_map<std::string, int, IdHash, std::equal_to<>> queued_ids_;
};

}  // namespace vlm
