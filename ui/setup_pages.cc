#include "ui/ui_routes.h"

namespace vlm {

void AddSetupRoutes(UiRoutes&) {}

}  // namespace vlm
