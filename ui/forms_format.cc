#include "ui/plugin_forms.h"

namespace vlm {

std::vector<PluginForm> FormatForms() { return {}; }

}  // namespace vlm
