/*
 * Builds the running instance's health monitor and outbox from the settings under the "health" key
 * and registers both as run observers of the engine, so every run's report reaches them. The
 * monitor delivers its alerts through DeliverHealthAlert with the configured sender and the
 * window's sink; the outbox reports undelivered counts back into the monitor. ReportMissedAtStart
 * feeds the monitor the notifications missed at start, and HealthAnswer turns its counts into the
 * answer to "health".
 */
#include "app/health_setup.h"

#include "app/running_instance.h"
#include "engine/health_delivery.h"
#include "engine/health_messages.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "settings/settings_store.h"

namespace vlm {
namespace {

// A missing, empty or out-of-range value gives the fallback: failAfter "0" with range 1 to 1000
// gives 3.
int IntSetting(Registry& registry, const char* name, int fallback, int low, int high) {
  std::string value;
  if (!registry.GetValue(SettingsKey("health"), name, &value) || value.empty()) return fallback;
  const int number = ReadInt(value);
  return number >= low && number <= high ? number : fallback;
}

std::string TextSetting(Registry& registry, const char* name) {
  std::string value;
  // The result of GetValue is ignored; value starts empty.
  registry.GetValue(SettingsKey("health"), name, &value);
  return value;
}

}  // namespace

HealthParts StartHealth(Registry& registry, PipelinePlugins& plugins, Engine& engine,
                        const std::string& data_folder,
                        std::function<std::shared_ptr<UiMessageSink>()> sink) {
  ActivityLog& activity = engine.activity_log();
  // Captures the engine's activity log by reference, so that log must outlive every user of this
  // lambda.
  const auto log = [&activity](const std::string& line) { activity.Log(line); };

  HealthDelivery delivery;
  delivery.plugins = &plugins;
  delivery.sender = {TextSetting(registry, "sender"), TextSetting(registry, "senderConfig")};
  delivery.sink = std::move(sink);
  delivery.log = log;

  HealthSettings health;
  health.disk = &RealDisk();
  health.data_folder = data_folder;
  health.fail_after = IntSetting(registry, "failAfter", 3, 1, 1000);
  health.deliver = [delivery](const HealthAlert& alert) { DeliverHealthAlert(delivery, alert); };
  health.log = log;
  HealthParts parts;
  parts.monitor = std::make_shared<HealthMonitor>(std::move(health));

  OutboxSettings outbox;
  outbox.disk = &RealDisk();
  outbox.data_folder = data_folder;
  outbox.plugins = &plugins;
  outbox.hours = IntSetting(registry, "outboxHours", 24, 1, 24 * 365);
  outbox.max = IntSetting(registry, "outboxMax", 10'000, 1, 10'000'000);
  outbox.log = log;
  // Weak, so the outbox's callback does not keep the monitor alive; once the monitor is gone,
  // counts are dropped.
  const std::weak_ptr<HealthMonitor> monitor = parts.monitor;
  outbox.counted = [monitor](const std::string& id, const std::string& name, int count) {
    if (const std::shared_ptr<HealthMonitor> m = monitor.lock()) m->SetUndelivered(id, name, count);
  };
  parts.outbox = std::make_shared<Outbox>(std::move(outbox));
  // Started before either part is registered with the engine.
  parts.outbox->Start();

  engine.AddRunObserver(parts.monitor);
  engine.AddRunObserver(parts.outbox);
  return parts;
}

int ReportMissedAtStart(HealthMonitor& monitor, ActivityLog& log,
                        const std::vector<AlertRecord>& records) {
  const std::vector<MissedRun> missed = MissedRuns(records, Now());
  // Nothing missed means no alert at all.
  if (missed.empty()) return 0;
  HealthAlert list;
  list.kind = HealthAlert::kOverdue;
  list.caption = FormatMessage(msg::kMissedAtStartCaption, static_cast<int>(missed.size()));
  for (const MissedRun& run : missed) {
    const std::string line = FormatMessage(msg::kMissedAtStart, run.name.c_str(), run.id.c_str(),
                                           FormatTimeStamp(run.due).c_str());
    log.Log(line);
    list.text += line + "\r\n";
    monitor.MarkOverdue(run.id, run.name, run.due, false);
  }
  // All the missed notifications go out as one alert, not one per notification.
  monitor.Notify(std::move(list));
  return static_cast<int>(missed.size());
}

std::string HealthAnswer(const HealthMonitor& monitor) {
  const HealthCounts counts = monitor.Unhealthy();
  // Code 1 when anything is degraded, which --health passes through as its exit code.
  return EncodeAnswer(counts.degraded() ? 1 : 0, HealthSummary(counts) + "\n");
}

}  // namespace vlm
