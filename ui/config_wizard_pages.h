// Importing a notification in the main window: from an uploaded file, from a
// web address or handed over from the command line; then the configuration
// wizards it carries (the page wizard as pages of ours, the HTML wizard in a
// sandboxed frame), then what it will do, then the save.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/page_context.h"

namespace vlm {

// Takes an import text (deciphered, not yet expanded) on to its wizards, or
// straight to what it will do; `source` names where it came from.
using ImportStarter =
    std::function<void(std::string text, std::string source, httplib::Response& res)>;

struct ImportPages {
  UiHandler show;          // GET: the import page
  UiHandler upload;        // POST: a notification file
  UiHandler from_address;  // POST: a web address to fetch it from
  UiHandler confirm;       // POST: saves what the summary showed
  UiHandler handed;        // GET (inbox id): an import handed over from the command line
  // A running wizard, by its random id.
  UiHandler show_wizard;    // GET (id)
  UiHandler wizard_state;   // GET (id): what the HTML wizard's page polls
  UiHandler answer_page;    // POST (id): Back, Next or Finish of a page wizard
  UiHandler cancel_wizard;  // POST (id)
  UiHandler resume_wizard;  // POST (id)
  UiHandler frame;          // GET and POST (id, file): the HTML wizard's frame
  ImportStarter start;      // for imports that other pages make
};

ImportPages MakeImportPages(PageContext& context);

// Whether a request goes to an HTML wizard's frame. Those documents run
// sandboxed, in an origin of their own: their requests carry neither the
// cookie nor a usable Origin, and the wizard's random id in the address is
// what lets them in. They never reach anything but their own wizard.
bool IsWizardFramePath(std::string_view path);

}  // namespace vlm
