// The built-in tests (types 1 to 256) of a notification's test list. The
// list's walk (content/conditions.h) sends plug-in tests to the plug-ins and
// hands every other test to this seam, which engine tests replace.
#pragma once

#include <string>
#include <string_view>

#include "content/conditions.h"

namespace vlm {

class ConditionEvaluator {
 public:
  virtual ~ConditionEvaluator() = default;
  // Evaluates one test, its not flag included, on the gathered data.
  // `history` is the status's historic data, which change detection reads
  // and updates. `messages` holds what the tests before this one wrote (a
  // negated test wraps it) and gets this test's messages. True when the test
  // passed. Called from several worker threads at once.
  virtual bool Evaluate(const Condition& test, std::string_view data, std::string* history,
                        std::string* messages) = 0;
};

}  // namespace vlm
