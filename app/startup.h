// Start-up shared by every command: the settings (with the plug-in
// registry), the keyed file cipher and the default delivery.
#pragma once

#include <memory>
#include <string>

#include "builtin/builtin_context.h"
#include "engine/alert_file.h"
#include "engine/engine.h"
#include "platform/registry.h"
#include "plugins/plugin_registry.h"
#include "settings/settings_store.h"

namespace vlm {

struct Startup {
  Startup();
  // In order: settings and folders, the plug-in registry, the cipher keys,
  // delivery.sys.
  bool Load(std::string* error);
  // What the built-in plug-ins and the engine get from the settings.
  std::shared_ptr<BuiltinContext> MakeBuiltinContext();
  EngineSettings MakeEngineSettings() const;

  std::string program_path;
  Registry registry;
  SettingsStore settings;
  std::unique_ptr<PluginRegistry> plugins;
  AlertStore store;
  const Folders& folders() const { return settings.settings().folders; }
};

}  // namespace vlm
