/*
 * The constructor opens the registry at its default path and binds the settings store to it; Load
 * then fills in the rest in a fixed order, since the plug-in registry and the store take their
 * folders from the settings just loaded. MakeBuiltinContext and MakeEngineSettings copy from the
 * loaded settings, so they are meant for after a successful Load.
 */
#include "app/startup.h"

#include "builtin/builtin_conditions.h"
#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "history/history_recorder.h"
#include "platform/file_cipher.h"
#include "platform/paths.h"

namespace vlm {

Startup::Startup()
    : program_path(ProgramPath()),
      registry(Registry::DefaultPath()),
      settings(registry, RealDisk()) {}

bool Startup::Load(std::string* error) {
  if (!settings.Load({BaseFolder(), program_path, AutostartPath()}, error)) return false;
  // Built only after settings.Load, because it needs folders().base.
  plugins = std::make_unique<PluginRegistry>(folders().base, BuiltinModule(program_path));
  plugins->Load();
  std::string id;
  // A failure here returns false with the plug-ins already loaded but no cipher keys set.
  if (!EnsureInstallationId(registry, &id, error)) return false;
  KeyCipherContexts(id);
  store.base_folder = folders().base;
  store.temp_folder = folders().temp;
  store.default_delivery = ReadDefaultDelivery(RealDisk(), folders().data);
  // Commands get a context at once; Serve later installs a fresh one that also carries the main
  // window's events.
  SetBuiltinContext(MakeBuiltinContext());
  return true;
}

std::shared_ptr<BuiltinContext> Startup::MakeBuiltinContext() {
  auto context = std::make_shared<BuiltinContext>();
  const Settings& s = settings.settings();
  context->base_folder = s.folders.base;
  context->data_folder = s.folders.data;
  context->temp_folder = s.folders.temp;
  context->log_folder = s.folders.log;
  context->http.insecure = s.http_insecure;
  context->log_data = s.log_data;
  context->plugins = plugins.get();
  // True only when the retention keeps at least one version.
  context->history = ReadHistoryRetention(registry).keep_versions > 0;
  // These lambdas capture this and read the sender on each call, so the context must not outlive
  // this Startup.
  context->sender_address = [this] { return settings.mail_sender().address; };
  context->sender_name = [this] { return settings.mail_sender().name; };
  const std::string mail_key = SettingsKey("mail");
  // Pairs each value name under the mail key with the context field it fills; the reads are not
  // checked.
  const std::pair<const char*, std::string*> mail_values[] = {
      {"server", &context->mail_server}, {"security", &context->mail_security},
      {"user", &context->mail_user},     {"password", &context->mail_password},
      {"relayUrl", &context->relay_url}, {"relayToken", &context->relay_token},
  };
  for (const auto& [name, value] : mail_values) registry.GetValue(mail_key, name, value);
  return context;
}

EngineSettings Startup::MakeEngineSettings() const {
  const Settings& s = settings.settings();
  EngineSettings engine;
  engine.data_folder = s.folders.data;
  engine.log_folder = s.folders.log;
  engine.temp_folder = s.folders.temp;
  engine.log_data = s.log_data;
  engine.conditions = BuiltinConditions();
  return engine;
}

}  // namespace vlm
