#include "ui/plugin_forms.h"

namespace vlm {

std::vector<PluginForm> SourceForms() { return {}; }

}  // namespace vlm
