// What the main window works with: the pieces of the running program it is
// handed when it starts.
#pragma once

#include <functional>

#include "engine/alert_file.h"
#include "engine/engine.h"
#include "platform/registry.h"
#include "plugins/plugin_registry.h"
#include "plugins/settings_store.h"

namespace vlm {

// What the web UI works with. The owner keeps every piece alive until the
// WebUi is destroyed.
struct WebUiHost {
  Folders folders;  // data, log, base and temp; look holds the stylesheet and script
  AlertStore store;
  Registry* registry = nullptr;  // holds the token
  SettingsStore* settings = nullptr;  // for the settings pages; may be null
  PluginRegistry* plugins = nullptr;
  Engine* engine = nullptr;
  // The Exit command: the owner ends the program with its ordered stop.
  // Called on a server thread, so it must not destroy the WebUi itself.
  std::function<void()> quit;
};

}  // namespace vlm
