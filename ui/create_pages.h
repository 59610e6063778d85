// The new-notification wizard: the information source, its settings, the
// tests, the formatter and its settings, the sender and its settings, the
// schedule, then name and description. The notification in progress stays
// on the server as a draft until Finish saves it and hands it to the engine.
#pragma once

#include "ui/page_context.h"

namespace vlm {

struct CreateWizardPages {
  UiHandler start;   // GET: opens a new draft at its first step
  UiHandler show;    // GET (draft id, step): a step of a draft
  UiHandler submit;  // POST (draft id, step): Back, Next or Finish
};

// Empty handlers when the host has no plug-ins to choose from.
CreateWizardPages MakeCreateWizardPages(PageContext& context);

}  // namespace vlm
