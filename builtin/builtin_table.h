// The built-in plug-ins: the list that registers them (the program's own
// module in the entry format) and the table that stands for the program's
// exports, mapping entry-point names to functions.
#pragma once

#include <string>
#include <string_view>

#include "plugins/plugin_registry.h"

namespace vlm {

// The 21 built-in entries, in list order; "VELMORANT" stands for the
// program's own file.
const std::string& BuiltinList();
// The function the program provides under `name`, or null. An entry point
// that is not in the table fails its calls with 589, as a missing export does.
void* FindBuiltinEntry(std::string_view name);
// The program's own module as the registry needs it; `program_path` is the
// running program's resolved path.
OwnModule BuiltinModule(const std::string& program_path);

}  // namespace vlm
