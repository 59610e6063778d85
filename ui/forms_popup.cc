#include "ui/plugin_forms.h"

namespace vlm {

std::vector<PluginForm> PopupForms() { return {}; }

}  // namespace vlm
