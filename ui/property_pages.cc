#include "ui/ui_routes.h"

namespace vlm {

void AddPropertyRoutes(UiRoutes&) {}

}  // namespace vlm
