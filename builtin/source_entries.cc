#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> SourceEntries() { return {}; }

}  // namespace vlm::builtin
