// The evaluator of the built-in test types (1 to 256) that the engine runs
// for every notification's tests.
#pragma once

#include "engine/condition_evaluator.h"

namespace vlm {

// The program's evaluator; null while the built-in tests are not available
// (the engine then fails such tests, so nothing is sent on them).
ConditionEvaluator* BuiltinConditions();

}  // namespace vlm
