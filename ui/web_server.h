// The main window as a local web UI: an HTTP server on 127.0.0.1 inside the
// running program. It serves the notification list and its commands, the
// schedule sheet, import with a summary of what a notification will do,
// test runs and the activity summary.
//
// Security: it listens on 127.0.0.1 only; every page needs the installation's
// token (settings\uiToken), which the entry address carries once and the
// browser then keeps in an HttpOnly, SameSite=Strict cookie; every request
// that changes something must also carry it in the form field "token" or
// the header X-Velmorant-Token. A Host other than 127.0.0.1 or localhost
// with our port, or a foreign Origin, gets 403. Every answer carries a
// Content-Security-Policy without inline scripts, and every text shown is
// escaped. Before any of that, ui/guarded_server.h refuses slow heads, heads
// too large, and too many connections from another account.
#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"
#include "ui/ui_host.h"

namespace vlm {

inline constexpr int kDefaultUiPort = 8573;

// settings\uiPort when it is a port number, 0 when it is "0" (no main
// window, for headless machines), else kDefaultUiPort.
int UiPortSetting(Registry& registry);

// settings\uiToken when it is a usable token, else a new random one that is
// stored there. False, with the reason, when the new token cannot be
// stored; `*token` still holds it, usable for this run.
bool EnsureUiToken(Registry& registry, std::string* token, std::string* error);

class WebUi {
 public:
  explicit WebUi(WebUiHost host);
  // Stops the server and joins its threads.
  ~WebUi();
  WebUi(const WebUi&) = delete;
  WebUi& operator=(const WebUi&) = delete;

  // Takes the token, binds 127.0.0.1:`port` (0: any free port) and serves on
  // threads of its own. Once per object. False, with the reason, when the
  // port cannot be had.
  bool Start(int port, std::string* error);
  // Idempotent; never call it from the `quit` callback.
  void Stop();

  int port() const;
  const std::string& token() const;
  // The address to open once: it carries the token.
  std::string EntryUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlm
