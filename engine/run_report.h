// What one run saw and did, for those who keep or show more than the status
// file does (history, health, feeds, the list's live rows). The engine hands
// each report to its run observers on the worker, as the run ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/alert_record.h"
#include "engine/pipeline.h"
#include "platform/timestamp.h"

namespace vlm {

// A value a test picked out of the gathered data, as text.
struct PickedValue {
  std::string tag;  // which test picked it, as the test names it
  std::string text;
};

struct RunReport {
  std::string id;
  std::string name;
  TimeStamp time = 0;  // the run's query time
  RunOutcome outcome = RunOutcome::kNotSent;
  // Why a failed run failed (the first line of the failing step's reason);
  // empty otherwise.
  std::string reason;
  bool skipped = false;   // the send period held the run before it gathered
  bool gathered = false;  // the source answered; `data` is what it gave
  std::string data;
  std::string message;  // the alert message, when one was built
  // The notification's sender and failure notice, and whether the sender was
  // called (not held by the duplicate check): the outbox keeps what it
  // failed to take, the health alerts use the notice.
  PluginSlot send;
  PluginSlot fail_notice;
  bool send_tried = false;
  // The watchdog's report of a run past its deadline, given up while its
  // plug-in call goes on (outcome kFailed); the run's own report never comes.
  bool overran = false;
  std::vector<PickedValue> values;
};

// Receives every run's report. Called from worker threads at once, after the
// run's status went to the status writer; must return quickly (hand slow
// work to a thread of its own) and must not call back into the engine.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void RunEnded(const RunReport& report) = 0;
  // A job the workers dropped for being more than 15 minutes late: it did
  // not run and is not queued again until it is scheduled anew.
  virtual void JobDropped(const std::string& id, const std::string& name, TimeStamp due) {
    (void)id, (void)name, (void)due;
  }
};

}  // namespace vlm
