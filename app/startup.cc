#include "app/startup.h"

#include "builtin/builtin_table.h"
#include "platform/file_cipher.h"
#include "platform/paths.h"

namespace vlm {

Startup::Startup()
    : program_path(ProgramPath()),
      registry(Registry::DefaultPath()),
      settings(registry, RealDisk()) {}

bool Startup::Load(std::string* error) {
  if (!settings.Load({BaseFolder(), program_path, AutostartPath()}, error)) return false;
  plugins = std::make_unique<PluginRegistry>(folders().base, BuiltinModule(program_path));
  plugins->Load();
  std::string id;
  if (!EnsureInstallationId(registry, &id, error)) return false;
  KeyCipherContexts(id);
  store.base_folder = folders().base;
  store.temp_folder = folders().temp;
  store.default_delivery = ReadDefaultDelivery(RealDisk(), folders().data);
  return true;
}

}  // namespace vlm
