#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> TestEntries() { return {}; }

}  // namespace vlm::builtin
