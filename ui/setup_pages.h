// The pages that make notifications from the built-in templates: the
// e-mail notification setup, the calendar reminder and the service
// notifications, under the menu's "Create from template".
#pragma once

#include "ui/config_wizard_pages.h"
#include "ui/page_context.h"

namespace vlm {

struct MailSetupPages {
  UiHandler open;    // GET: a new setup with an id of its own
  UiHandler submit;  // POST (setup id): the form's test or OK
};

MailSetupPages MakeMailSetupPages(PageContext& context);

struct TemplatePages {
  UiHandler list;             // GET: the templates
  UiHandler reminder;         // GET: the calendar reminder's form
  UiHandler create_reminder;  // POST
  UiHandler create_service;   // POST (service number)
};

// Service notifications are shown like an import before they are added.
TemplatePages MakeTemplatePages(PageContext& context, const ImportStarter& start_import);

}  // namespace vlm
