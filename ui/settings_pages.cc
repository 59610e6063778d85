#include "ui/ui_routes.h"

namespace vlm {

void AddSettingsRoutes(UiRoutes&) {}

}  // namespace vlm
