#include "engine/job_queue.h"

#include <algorithm>
#include <iterator>

#include "platform/text.h"

namespace vlm {

void JobQueue::Add(Job job) {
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
    if (head.due > oldest) {
      *job = std::move(head);
      return true;
    }
    dropped->push_back(std::move(head));
  }
  return false;
}

bool JobQueue::Contains(std::string_view id) const {
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.record.id == id; });
}

std::vector<Job> JobQueue::Remove(std::string_view id) {
  std::vector<Job> removed;
  std::deque<Job> kept;
  for (Job& j : jobs_) {
    if (j.record.id == id) {
      removed.push_back(std::move(j));
    } else {
      kept.push_back(std::move(j));
    }
  }
  jobs_ = std::move(kept);
  return removed;
}

std::vector<Job> JobQueue::TakeAll() {
  std::vector<Job> all(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(jobs_.end()));
  jobs_.clear();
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
