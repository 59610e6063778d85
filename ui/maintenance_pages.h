// The main window's maintenance: the update notice and its upgrade, the
// information boxes, the publisher updates of published notifications.
// The list page shows what is waiting here through ListBlock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/alert_commands.h"
#include "ui/page_context.h"
#include "ui/ui_host.h"

namespace vlm {

// Escaped HTML for the top of the notification list: a waiting update
// notice, a failed upgrade, the information boxes still to be offered and
// the way to publisher updates. Empty when there is nothing.
std::string MaintenanceListBlock(const WebUiHost& host, const std::vector<ListedAlert>& alerts,
                                 std::string_view token);

struct MaintenancePages {
  UiHandler update_notice;      // GET: the update notice
  UiHandler upgrade;            // POST: downloads and starts the upgrade
  UiHandler dismiss_update;     // POST: hides the notice until the next one
  UiHandler close_infobox;      // POST (box number): "do not show again"
  UiHandler tour;               // GET: the welcome tour
  UiHandler publisher_updates;  // GET: published notifications and their updates
  UiHandler publisher_update;   // POST (id): takes a publisher's update
};

// `context` must outlive the handlers.
MaintenancePages MakeMaintenancePages(PageContext& context);

}  // namespace vlm
