// The running instance's health bookkeeping: reads the `health` settings
// (failAfter, sender, senderConfig, outboxHours, outboxMax), builds the
// health monitor and the outbox, hands both every run's report, lists the
// notifications missed while the program was not running, and answers the
// "health" request of `velmorant --health`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/health.h"
#include "engine/outbox.h"
#include "platform/registry.h"

namespace vlm {

struct HealthParts {
  std::shared_ptr<HealthMonitor> monitor;
  std::shared_ptr<Outbox> outbox;
};

// `sink`: the main window's message queue, for pop-ups (may return null).
HealthParts StartHealth(Registry& registry, PipelinePlugins& plugins, Engine& engine,
                        const std::string& data_folder,
                        std::function<std::shared_ptr<UiMessageSink>()> sink);

// Names each notification missed while the program was not running in the
// activity log, marks it overdue and hands one list of them all to the
// health delivery. Returns how many there were.
int ReportMissedAtStart(HealthMonitor& monitor, ActivityLog& log,
                        const std::vector<AlertRecord>& records);

// The answer to "health": exit code 0 and "ok", or 1 and the counts.
std::string HealthAnswer(const HealthMonitor& monitor);

}  // namespace vlm
