// Installing an external plug-in from the file of its registration entry.
#pragma once

#include <string>

#include "usecases/workspace.h"

namespace vlm {

// Registers, loads and describes the plug-in (replacing one of the same key)
// and records it in plugin.xml. `told` gets what the user is told, message
// 629 with the description or the failure, whenever the file was read.
// kCannotRead when it cannot be (or there is no plug-in registry),
// kFailed with the failure as reason.
Outcome InstallPlugin(const Workspace& ws, const std::string& path, std::string* told);

}  // namespace vlm
