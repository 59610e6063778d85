// The settings pages: Default Delivery, Logs, Email, Notifications and
// Preferences, one tab each. A page reads and writes only its own values
// through the settings store. A refused page comes back with the message
// and what the user typed, except passwords, which never leave the program.
// Values the running program can take over safely (the data quoted in run
// logs, the mail server, the sender) apply at once; the page says so of
// those that wait for the next start. Without a settings store
// (host->settings null) every page answers 404 with a notice.
#pragma once

#include "ui/page_context.h"

namespace vlm {

struct SettingsPages {
  UiHandler first;  // GET: sends the browser to the first page
  UiHandler show;   // GET (page name)
  UiHandler save;   // POST (page name): one save at a time
};

SettingsPages MakeSettingsPages(PageContext& context);

}  // namespace vlm
