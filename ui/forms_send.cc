#include "ui/plugin_forms.h"

namespace vlm {

std::vector<PluginForm> SendForms() { return {}; }

}  // namespace vlm
