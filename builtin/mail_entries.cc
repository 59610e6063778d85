#include "builtin/builtin_parts.h"

namespace vlm::builtin {

std::vector<TableEntry> MailEntries() { return {}; }

}  // namespace vlm::builtin
