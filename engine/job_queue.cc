#include "engine/job_queue.h"

#include <algorithm>
#include <iterator>

#include "platform/text.h"

namespace vlm {

void JobQueue::Count(const Job& job) { ++queued_ids_[job.record.id]; }

void JobQueue::Uncount(const Job& job) {
  const auto it = queued_ids_.find(std::string_view(job.record.id));
  if (it != queued_ids_.end() && --it->second <= 0) queued_ids_.erase(it);
}

void JobQueue::Add(Job job) {
  Count(job);
  const auto at = std::upper_bound(jobs_.begin(), jobs_.end(), job.due,
                                   [](TimeStamp due, const Job& j) { return due < j.due; });
  jobs_.insert(at, std::move(job));
}

bool JobQueue::TakeDue(TimeStamp now, Job* job, std::vector<Job>* dropped) {
  const TimeStamp limit = now + kTakeAhead;
  const TimeStamp oldest = now - kTakeOverdue;
  while (!jobs_.empty() && jobs_.front().due < limit) {
    Job head = std::move(jobs_.front());
    jobs_.pop_front();
    Uncount(head);
    if (head.due > oldest) {
      *job = std::move(head);
      return true;
    }
    dropped->push_back(std::move(head));
  }
  return false;
}

bool JobQueue::Contains(std::string_view id) const { return queued_ids_.find(id) != queued_ids_.end(); }

std::vector<Job> JobQueue::Remove(std::string_view id) {
  std::vector<Job> removed;
  const auto counted = queued_ids_.find(id);
  if (counted == queued_ids_.end()) return removed;
  queued_ids_.erase(counted);
  // Compacted in place: the kept jobs stay in their order.
  auto kept_end = jobs_.begin();
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->record.id == id) {
      removed.push_back(std::move(*it));
    } else {
      if (kept_end != it) *kept_end = std::move(*it);
      ++kept_end;
    }
  }
  jobs_.erase(kept_end, jobs_.end());
  return removed;
}

std::vector<Job> JobQueue::TakeAll() {
  std::vector<Job> all(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(jobs_.end()));
  jobs_.clear();
  queued_ids_.clear();
  return all;
}

std::string JobQueue::DumpText() const {
  std::string out;
  int position = 0;
  for (const Job& j : jobs_) {
    out += StrPrintf("%d- %s (%s) : %s\n", ++position, j.record.name.c_str(), j.record.id.c_str(),
                     FormatTimeStamp(j.due).c_str());
  }
  return out;
}

}  // namespace vlm
