#include "ui/ui_routes.h"

namespace vlm {

void AddMaintenanceRoutes(UiRoutes&) {}

}  // namespace vlm
