#include "ui/ui_routes.h"

namespace vlm {

void AddEventRoutes(UiRoutes&) {}

}  // namespace vlm
