#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> SendEntries() { return {}; }

}  // namespace vlm::builtin
