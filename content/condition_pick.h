// The value a built-in condition picks out of gathered data, as the
// condition itself would pick it: for those who keep what the tests saw
// (the run history), without evaluating anything.
#pragma once

#include <string>
#include <string_view>

#include "content/conditions.h"

namespace vlm {

// True with `value` set when the condition has a tag and finds its value in
// `data` (read as text up to its first zero byte); false for conditions
// without a tag, plug-in conditions and tags that find nothing.
bool PickConditionValue(std::string_view data, const Condition& condition, std::string* value);

}  // namespace vlm
