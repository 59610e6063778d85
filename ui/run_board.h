// The last run of each notification since the start, kept in memory for
// the list: the engine hands every run's report to the board (a run
// observer), which keeps its outcome, time and the first line of a failure
// and tells the open pages through the event queue ("run", with the id) so
// that they refresh that row. The status files do not hold an outcome, so
// after a restart a row shows only its last query time until it runs again.
// Thread-safe: workers report while pages read.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/run_report.h"
#include "ui/list_view.h"

namespace vlm {

class RunBoard : public RunObserver {
 public:
  // `announce` (may be empty) is called with each recorded run's report,
  // on the run's thread; it must return quickly, like the observer itself.
  explicit RunBoard(std::function<void(const RunReport& report)> announce = {});

  void RunEnded(const RunReport& report) override;
  // A copy of what is known, by id.
  std::unordered_map<std::string, LastRun> Snapshot() const;
  bool Find(const std::string& id, LastRun* run) const;

 private:
  const std::function<void(const RunReport& report)> announce_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, LastRun> runs_;
};

}  // namespace vlm
