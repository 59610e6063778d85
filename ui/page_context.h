// What a page module of the main window is handed when the server starts,
// and the answers every module gives. A module turns this into the
// handlers its header names; ui/routes.cc puts them at their addresses.
// By the time a handler runs the server has checked the Host, the Origin
// and the token cookie, and for a command the form token too.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>

#include "ui/ui_host.h"

namespace vlm {

// Answers one request. An empty handler leaves its address unanswered
// (404): a module that cannot work on this host hands out empty ones.
using UiHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct PageContext {
  WebUiHost* host = nullptr;
  const std::string* token = nullptr;  // to put into forms (TokenField)
  // A notice the next notification list shows once.
  std::function<void(std::string text, bool error)> flash;
  // Held while a command changes notifications: one change at a time.
  std::mutex* command_mutex = nullptr;
};

void SendHtml(httplib::Response& res, const std::string& html, int status = 200);
void SeeOther(httplib::Response& res, const std::string& where);

}  // namespace vlm
