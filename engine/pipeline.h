// One processing run of a notification: gather, test, format and send, with
// retries, the duplicate check, the send period and limit, and the failure
// notice. The engine runs it on its workers and then reschedules; it touches
// no queue and no file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/alert_record.h"
#include "engine/condition_evaluator.h"
#include "plugins/plugin_calls.h"

namespace vlm {

enum class RunOutcome {
  kSent,     // the alert went out (also when formatting failed)
  kNotSent,  // skipped by the send period, a failing test or the duplicate check
  kFailed,   // gathering or sending failed; the failure notice was sent
};

struct PipelineContext {
  PipelinePlugins* plugins = nullptr;
  // Null: built-in tests fail, so nothing is sent on an unevaluated test.
  ConditionEvaluator* conditions = nullptr;
  // Gathered bytes copied into the run log; 0 or less: none.
  int log_data = 0;
  // Starts playing the notification's sound file; unset: no sound.
  std::function<void(const std::string& path)> play_sound;
  // A failure notice that could not be delivered, for a notification whose
  // fail notice flag is on: "Failure notice (<name>)" and the notice text.
  std::function<void(const std::string& caption, const std::string& notice)> undelivered_notice;
};

struct RunReport;

// Runs the steps on `record`, updating its status (query time, sent time and
// number, state, historic data, sent keys), and appends the step logs to
// `run_log`. With `report`, also fills in what the run saw and built (its
// id, name and outcome are the caller's to set).
RunOutcome RunPipeline(const PipelineContext& context, AlertRecord* record, std::string* run_log,
                       RunReport* report = nullptr);

// The duplicate-check key of a message: its CRC-16/ARC as "%d,".
std::string SentKey(std::string_view message);
// Whether the "%d," list holds `key` as a whole entry.
bool HasSentKey(std::string_view sent_ones, std::string_view key);
// Appends `key`, first dropping the oldest entries so that at most `keep`
// remain.
void RecordSentKey(std::string* sent_ones, std::string_view key, int keep);

}  // namespace vlm
