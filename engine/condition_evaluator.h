// The built-in tests (types 1 to 256) of a notification's test list. The
// engine runs plug-in tests itself and hands every other test to this seam.
#pragma once

#include <string>
#include <string_view>

#include "engine/alert_record.h"

namespace vlm {

class ConditionEvaluator {
 public:
  virtual ~ConditionEvaluator() = default;
  // Evaluates one test, its not flag included, on the gathered data.
  // `history` is the status's historic data, which change detection reads
  // and updates. `messages` holds what the tests before this one wrote (a
  // negated test wraps it) and gets this test's messages. True when the test
  // passed. Called from several worker threads at once.
  virtual bool Evaluate(const AlertTest& test, std::string_view data, std::string* history,
                        std::string* messages) = 0;
};

}  // namespace vlm
