// What the main window works with: the pieces of the running program it is
// handed when it starts.
#pragma once

#include <functional>
#include <memory>

#include "history/history_recorder.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "ui/config_wizard_inbox.h"
#include "ui/maintenance_state.h"
#include "usecases/workspace.h"

namespace vlm {

class UiEvents;       // ui/ui_events.h
class HealthMonitor;  // engine/health.h
class Outbox;         // engine/outbox.h
class SentFeed;       // usecases/sent_feed.h
class RunBoard;       // ui/run_board.h

// What the web UI works with: the use cases' workspace (folders, store,
// plug-ins, engine) and the pieces only the window needs. The owner keeps
// every piece alive until the WebUi is destroyed.
struct WebUiHost : Workspace {
  Registry* registry = nullptr;       // holds the token
  SettingsStore* settings = nullptr;  // for the settings pages; may be null
  // The Exit command: the owner ends the program with its ordered stop.
  // Called on a server thread, so it must not destroy the WebUi itself.
  std::function<void()> quit;
  // The update notice, the upgrade download and the information boxes;
  // null: the maintenance pages have nothing to show.
  std::shared_ptr<MaintenanceState> maintenance;
  // The message queue whose events the pages receive; may be null.
  std::shared_ptr<UiEvents> events;
  // Imports handed over from the command line for their wizards; may be null.
  ImportInbox* inbox = nullptr;
  // The run history's recorder (its database, its last failure); null: the
  // history pages have nothing to show.
  std::shared_ptr<HistoryRecorder> history;
  // The health of the notifications and the outbox; may be null.
  std::shared_ptr<HealthMonitor> health;
  std::shared_ptr<Outbox> outbox;
  // The alerts sent lately, for /feed.atom; null: the feed stays empty.
  std::shared_ptr<SentFeed> feed;
  // The last run of each notification since the start, as the list shows
  // it; set by the list pages as the routes are made, read by the API.
  std::shared_ptr<RunBoard> run_board;
  // Requests a second one client may make of the API and the feed; 0: no
  // bound (benchmarks).
  int api_requests_per_second = 50;
};

}  // namespace vlm
