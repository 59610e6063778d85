#include "builtin/builtin_conditions.h"

#include "content/conditions.h"

namespace vlm {
namespace {

// Keeps no state of its own: every call works on the caller's history and
// messages, so any number of workers may evaluate at once.
class Conditions : public ConditionEvaluator {
 public:
  bool Evaluate(const Condition& test, std::string_view data, std::string* history,
                std::string* messages) override {
    // The notification's own list names no notification in its messages.
    return EvaluateCondition(data, test, "", history, messages);
  }
};

}  // namespace

ConditionEvaluator* BuiltinConditions() {
  static Conditions conditions;
  return &conditions;
}

}  // namespace vlm
