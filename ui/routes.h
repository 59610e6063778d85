// The main window's route table: every address the server answers, by
// method, pattern and the page module's handler, in one list
// (ui/routes.cc). The server (ui/web_server.cc) registers it as it is and
// puts its one gate in front: every request passes the Host, Origin and
// cookie checks before any handler, and a kPost route also needs the form
// token. Adding an address means adding a line there and nowhere else.
#pragma once

#include <string>
#include <vector>

#include "ui/page_context.h"

namespace vlm {

struct UiRoute {
  enum Kind {
    kGet,   // a page
    kPost,  // a command: the form token is checked before the handler
    // GET and POST of an HTML wizard's sandboxed frame: neither cookie nor
    // form token (the sandbox has none); the wizard's random id lets it in.
    kFrame,
  };
  Kind kind;
  std::string pattern;  // a regular expression over the whole path
  UiHandler handler;    // empty: the address is left out
};

// What the server answers itself (ui/web_server.cc): the notification list
// and its commands, export, the schedule sheet, the activity summary, Exit
// and the look files.
struct ListPages {
  UiHandler list;
  UiHandler look;
  UiHandler command;  // enable, disable, delete, duplicate
  UiHandler export_file;
  UiHandler schedule_sheet;
  UiHandler schedule_submit;
  UiHandler activity;
  UiHandler exit;
  UiHandler list_row;  // one row of the list, for a page that refreshes it
  UiHandler run_log;   // a notification's run log of today
};

// Makes the page modules for `context` (which must outlive the routes)
// and returns every route of the main window.
std::vector<UiRoute> MainWindowRoutes(PageContext& context, const ListPages& list);

}  // namespace vlm
