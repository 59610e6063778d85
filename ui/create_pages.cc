#include "ui/ui_routes.h"

namespace vlm {

void AddCreateRoutes(UiRoutes&) {}

}  // namespace vlm
