#include "builtin/builtin_conditions.h"

namespace vlm {

ConditionEvaluator* BuiltinConditions() { return nullptr; }

}  // namespace vlm
