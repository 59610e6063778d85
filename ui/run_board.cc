#include "ui/run_board.h"

#include "platform/text.h"

namespace vlm {

RunBoard::RunBoard(std::function<void(const RunReport& report)> announce)
    : announce_(std::move(announce)) {}

void RunBoard::RunEnded(const RunReport& report) {
  // A run the send period held back gathered nothing: the last real run
  // still says more about the notification.
  if (report.skipped) return;
  LastRun run;
  run.time = report.time;
  run.outcome = report.outcome;
  if (report.outcome == RunOutcome::kFailed) run.reason = FirstLine(report.reason);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    runs_[report.id] = std::move(run);
  }
  if (announce_) announce_(report);
}

std::unordered_map<std::string, LastRun> RunBoard::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return runs_;
}

bool RunBoard::Find(const std::string& id, LastRun* run) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = runs_.find(id);
  if (found == runs_.end()) return false;
  *run = found->second;
  return true;
}

}  // namespace vlm
