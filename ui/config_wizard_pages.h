// Importing a notification in the main window: from an uploaded file, from a
// web address or handed over from the command line; then the configuration
// wizards it carries (the page wizard as pages of ours, the HTML wizard in a
// sandboxed frame), then what it will do, then the save.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/ui_routes.h"

namespace vlm {

// Takes an import text (deciphered, not yet expanded) on to its wizards, or
// straight to what it will do; `source` names where it came from.
using ImportStarter =
    std::function<void(std::string text, std::string source, httplib::Response& res)>;

ImportStarter AddImportRoutes(UiRoutes& routes);

// Whether a request goes to an HTML wizard's frame. Those documents run
// sandboxed, in an origin of their own: their requests carry neither the
// cookie nor a usable Origin, and the wizard's random id in the address is
// what lets them in. They never reach anything but their own wizard.
bool IsWizardFramePath(std::string_view path);

}  // namespace vlm
