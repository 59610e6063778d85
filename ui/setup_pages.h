// The pages that make notifications from the built-in templates: the
// e-mail notification setup, the calendar reminder and the service
// notifications, under the menu's "Create from template".
#pragma once

#include "ui/config_wizard_pages.h"
#include "ui/ui_routes.h"

namespace vlm {

void AddMailSetupRoutes(UiRoutes& routes);
// Service notifications are shown like an import before they are added.
void AddTemplateRoutes(UiRoutes& routes, const ImportStarter& start_import);

}  // namespace vlm
