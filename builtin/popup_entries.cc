#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> PopupEntries() { return {}; }

}  // namespace vlm::builtin
