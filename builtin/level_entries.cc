#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> LevelEntries() { return {}; }

}  // namespace vlm::builtin
