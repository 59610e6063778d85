#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> FormatEntries() { return {}; }

}  // namespace vlm::builtin
