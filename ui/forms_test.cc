#include "ui/plugin_forms.h"

namespace vlm {

std::vector<PluginForm> TestForms() { return {}; }

}  // namespace vlm
