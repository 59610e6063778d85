/*
 * Builds the running instance's PeriodicTasks by filling each hook with a lambda that reaches the
 * engine, the settings store and the registry through captured pointers. Settings are read each
 * time a hook runs, not when the hooks are built, so changes made on the settings page after
 * start-up take effect. The update check goes ahead only when notifyUpdate is on, an updateUrl
 * option is set and a MaintenanceState was given, and only a successful check's text is posted to
 * that state.
 */
#include "app/instance_tasks.h"

#include <algorithm>

#include "app/update_check.h"
#include "engine/activity_log.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

// Returns whatever GetValue left in `value`; its result is not checked, so a value it did not
// write comes back empty.
std::string OptionText(Registry& registry, const char* name) {
  std::string value;
  registry.GetValue(SettingsKey("options"), name, &value);
  return value;
}

// The id sent with the update request: a random one of its own, never the
// installation's file key.
std::string UpdateRequestId(Registry& registry) {
  std::string id = OptionText(registry, "updateId");
  // The first check makes and stores an id; if storing fails, the next check finds it empty and
  // makes another.
  if (id.empty()) {
    id = NewId();
    std::string ignored;
    registry.SetValue(SettingsKey("options"), "updateId", id, &ignored);
  }
  return id;
}

}  // namespace

std::unique_ptr<PeriodicTasks> MakeInstanceTasks(Startup& startup, Engine& engine,
                                                 std::shared_ptr<MaintenanceState> maintenance) {
  // Raw pointers are captured because the hooks run on the timer and task threads; startup and
  // engine must stay alive until PeriodicTasks::Stop has joined those threads.
  Startup* s = &startup;
  Engine* e = &engine;
  PeriodicHooks hooks;
  hooks.log_activity = [e](const std::string& line) { e->activity_log().Log(line); };
  hooks.reschedule_all = [e] { e->RescheduleAll(); };
  hooks.clean_logs = [s](std::stop_token stop) {
    // The settings page may have changed the age since start-up.
    CleanLogs(RealDisk(), s->folders().log, s->settings.Stored().log_clean, stop);
  };
  hooks.update_wish = [s] {
    const Settings now = s->settings.Stored();
    return UpdateWish{now.notify_update, now.notify_plugin};
  };
  hooks.check_updates = [s, maintenance](std::stop_token stop, const UpdateWish& wish) {
    if (!wish.notify_update || maintenance == nullptr) return;
    UpdateCheckSetup setup;
    setup.endpoint = OptionText(s->registry, "updateUrl");
    if (setup.endpoint.empty()) return;
    setup.installation = UpdateRequestId(s->registry);
    setup.data_folder = s->folders().data;
    setup.http = GetBuiltinContext()->http;
    // Caps the shared request timeout: a 120 s setting becomes 30 s, while a 10 s one stays 10 s.
    setup.http.total_timeout =
        std::min<std::chrono::milliseconds>(setup.http.total_timeout, kUpdateCheckTimeout);
    std::string text, error;
    if (CheckForUpdate(setup, RealDisk(), &text, &error, stop)) {
      maintenance->PostUpdate(std::move(text));
    }
  };
  return std::make_unique<PeriodicTasks>(std::move(hooks));
}

}  // namespace vlm
