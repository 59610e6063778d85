#include "ui/plugin_forms.h"

namespace vlm {

std::vector<PluginForm> MultiDeliveryForms() { return {}; }

}  // namespace vlm
