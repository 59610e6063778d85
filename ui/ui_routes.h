// How a group of pages joins the main window's server. Each group lives in a
// file of its own and adds its addresses when the server starts; the server
// has already checked the Host, the Origin and the token cookie of every
// request, and `post` checks the form token before the handler runs.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>

#include "ui/ui_host.h"

namespace vlm {

using UiHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct UiRoutes {
  WebUiHost* host = nullptr;
  const std::string* token = nullptr;  // to put into forms (TokenField)
  httplib::Server* server = nullptr;   // for streamed answers
  // A page reachable with the token cookie.
  std::function<void(const std::string& pattern, UiHandler handler)> get;
  // A command: the form token (field "token" or header X-Velmorant-Token)
  // was checked too.
  std::function<void(const std::string& pattern, UiHandler handler)> post;
  // A notice the next notification list shows once.
  std::function<void(std::string text, bool error)> flash;
  // Held while a command changes notifications: one change at a time.
  std::mutex* command_mutex = nullptr;
};

void SendHtml(httplib::Response& res, const std::string& html, int status = 200);
void SeeOther(httplib::Response& res, const std::string& where);

// The groups of pages, one file each.
void AddCreateRoutes(UiRoutes& routes);        // the new-notification wizard
void AddPropertyRoutes(UiRoutes& routes);      // the property sheets of a notification
void AddSettingsRoutes(UiRoutes& routes);      // the settings pages
void AddEventRoutes(UiRoutes& routes);         // pop-up alerts pushed to open pages
void AddMaintenanceRoutes(UiRoutes& routes);   // update notice, information boxes, publisher update
void AddSetupRoutes(UiRoutes& routes);         // wizards of imports, e-mail setup, templates

}  // namespace vlm
