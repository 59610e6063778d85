#include "ui/ui_routes.h"

namespace vlm {

void AddMultiDeliveryRoutes(UiRoutes&) {}

}  // namespace vlm
