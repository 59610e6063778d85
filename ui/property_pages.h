// The property sheets of a notification: one tab per part (information,
// status, schedule, tests, delivery options, failure notice), each saving
// through its own command in property_sheets.h.
#pragma once

#include "ui/page_context.h"

namespace vlm {

struct PropertySheetPages {
  UiHandler first_tab;    // GET (id): sends the browser to the first tab
  UiHandler show;         // GET (id, tab)
  UiHandler submit;       // POST (id, tab): saves the tab
  UiHandler show_slot;    // GET (id, format|send): the delivery slot's plug-in form
  UiHandler submit_slot;  // POST (id, format|send)
};

// Empty handlers when the host has no plug-ins.
PropertySheetPages MakePropertySheetPages(PageContext& context);

}  // namespace vlm
