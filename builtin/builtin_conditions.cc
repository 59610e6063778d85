#include "builtin/builtin_conditions.h"

#include "content/conditions.h"

namespace vlm {
namespace {

// Keeps no state of its own: every call works on the caller's history and
// messages, so any number of workers may evaluate at once.
class Conditions : public ConditionEvaluator {
 public:
  bool Evaluate(const AlertTest& test, std::string_view data, std::string* history,
                std::string* messages) override {
    Condition condition;
    condition.type = test.type;
    condition.tag = test.tag;
    condition.value = test.value;
    condition.description = test.description;
    condition.negate = test.negate;
    // The notification's own list names no notification in its messages.
    return EvaluateCondition(data, condition, "", history, messages);
  }
};

}  // namespace

ConditionEvaluator* BuiltinConditions() {
  static Conditions conditions;
  return &conditions;
}

}  // namespace vlm
