// Where health alerts go: the program-wide health sender from the settings
// (`health\sender`, a sender plug-in key, and `health\senderConfig`, its
// stored configuration) or, when none is set, the main window's pop-up and
// the desktop notification (the engine's UiMessageSink does both); and also
// the notification's own failure notice when it has one. A health sender
// that fails falls back to the pop-up, with a line in the activity log;
// without a main window the alert's line in the activity log is what stays.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/alert_record.h"
#include "engine/health.h"
#include "engine/ui_sink.h"
#include "plugins/plugin_calls.h"

namespace vlm {

struct HealthDelivery {
  PipelinePlugins* plugins = nullptr;
  PluginSlot sender;  // empty key: the pop-up
  // The main window's sink now (it comes and goes); may return null.
  std::function<std::shared_ptr<UiMessageSink>()> sink;
  std::function<void(const std::string& line)> log;
};

void DeliverHealthAlert(const HealthDelivery& delivery, const HealthAlert& alert);

}  // namespace vlm
