// The periodic tasks of the running instance, wired to its engine, its
// settings and its main window.
#pragma once

#include <memory>

#include "app/periodic_tasks.h"
#include "app/startup.h"
#include "engine/engine.h"
#include "ui/maintenance_state.h"

namespace vlm {

// The update check's request may take this long at most, so that a stop
// never waits longer for it.
inline constexpr std::chrono::seconds kUpdateCheckTimeout{30};

std::unique_ptr<PeriodicTasks> MakeInstanceTasks(Startup& startup, Engine& engine,
                                                 std::shared_ptr<MaintenanceState> maintenance);

}  // namespace vlm
