/*
 * Keeps pending jobs in a multimap ordered by due time, alongside a count of queued jobs per id,
 * and every path that adds or removes jobs keeps the two in step. Add counts a job, TakeDue
 * uncounts each job it removes, Remove erases an id's count together with all its jobs, and
 * TakeAll clears both. Contains reads only the count map, so its answer depends on that
 * bookkeeping staying exact.
 */
#include "engine/job_queue.h"

#include "platform/text.h"

namespace vlm {

// operator[] creates a missing entry at zero before the increment, so a notification queued twice
// holds 2.
void JobQueue::Count(const Job& job) { ++queued_ids_[job.record.id]; }

void JobQueue::Uncount(const Job& job) {
  const auto it = queued_ids_.find(std::string_view(job.record.id));
  // The entry goes at zero, so a present entry in Contains always means at least one job; an id
  // with no entry is ignored.
  if (it != queued_ids_.end() && --it->second <= 0) queued_ids_.erase(it);
}

void JobQueue::Add(Job job) {
  Count(job);
  const TimeStamp due = job.due;
  // upper_bound is the first job due strictly later, so with jobs at 10, 10 and 20 a new job at 10
  // lands third, before 20.
  jobs_.emplace_hint(jobs_.upper_bound(due), due, std::move(job));
}

// False when the queue is empty or its head is due at or after now + 5 s; `dropped` may still have
// been filled by then.
bool JobQueue::TakeDue(TimeStamp now, Job* job, std::vector<Job>* dropped) {
  const TimeStamp limit = now + kTakeAhead;
  const TimeStamp oldest = now - kTakeOverdue;
  while (!jobs_.empty() && jobs_.begin()->first < limit) {
    Job head = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    // Uncounted before the age test, so dropped jobs also leave the count.
    Uncount(head);
    // Strict test: a job exactly 15 minutes overdue is dropped.
    if (head.due > oldest) {
      *job = std::move(head);
      return true;
    }
    dropped->push_back(std::move(head));
  }
  return false;
}

bool JobQueue::Contains(std::string_view id) const {
  return queued_ids_.find(id) != queued_ids_.end();
}

std::vector<Job> JobQueue::Remove(std::string_view id) {
  std::vector<Job> removed;
  const auto counted = queued_ids_.find(id);
  if (counted == queued_ids_.end()) return removed;
  queued_ids_.erase(counted);
  // The map is ordered by time, not id, so every job has to be visited.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->second.record.id == id) {
      removed.push_back(std::move(it->second));
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::vector<Job> JobQueue::TakeAll() {
  std::vector<Job> all;
  all.reserve(jobs_.size());
  for (auto& [due, job] : jobs_) all.push_back(std::move(job));
  jobs_.clear();
  queued_ids_.clear();
  return all;
}

std::vector<Job> JobQueue::jobs() const {
  std::vector<Job> copies;
  copies.reserve(jobs_.size());
  for (const auto& [due, job] : jobs_) copies.push_back(job);
  return copies;
}

std::string JobQueue::DumpText() const {
  std::string out;
  int position = 0;
  for (const auto& [due, j] : jobs_) {
    // Positions start at 1.
    out += StrPrintf("%d- %s (%s) : %s\n", ++position, j.record.name.c_str(), j.record.id.c_str(),
                     FormatTimeStamp(j.due).c_str());
  }
  return out;
}

}  // namespace vlm
