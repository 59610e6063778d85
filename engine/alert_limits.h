// Size limits shared by the readers of stored files.
#pragma once

#include <cstddef>

namespace vlm {

// Stored files are read whole up to this many bytes; longer ones are cut.
inline constexpr size_t kMaxFileText = 49'999;

}  // namespace vlm
