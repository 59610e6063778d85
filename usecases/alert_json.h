// The JSON shapes of notifications that scripts read, the same from the
// API and from the command line's --json: a list item, the outcome of a run
// now, and times. Texts are the bytes notifications hold; bytes that are not
// UTF-8 come out as U+FFFD rather than failing the whole answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "usecases/alert_cases.h"

namespace vlm {

// "2026-12-13T07:40:57+01:00": the local time stamp with the zone offset it
// had then; null for 0 (never).
nlohmann::json TimeJson(TimeStamp stamp);
// "sent", "not sent", "failed".
const char* OutcomeWord(RunOutcome outcome);

// {"id", "name", "description", "enabled", "health", "lastRun",
//  "lastOutcome", "nextDue"}. Health and the last outcome are null until a
// module that keeps them hands them in.
nlohmann::json ListedAlertJson(const ListedAlert& item);

// The entries of a run log without their time stamps, in order.
std::vector<std::string> RunSteps(const std::string& run_log);
// {"id", "name", "outcome", "steps"}.
nlohmann::json RunJson(const AlertRecord& record, const RunResult& result);

// The text of a JSON value, invalid UTF-8 replaced; `indent` as nlohmann's.
std::string JsonText(const nlohmann::json& value, int indent = -1);

}  // namespace vlm
