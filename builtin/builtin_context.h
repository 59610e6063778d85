// What the built-in plug-ins need from the running program: their entry
// points have only the plug-in contract's arguments, so start-up hands them
// the folders and settings here. Read from any worker; replaced only at
// start-up (and by tests).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/ui_sink.h"
#include "plugins/http_request.h"
#include "plugins/plugin_calls.h"

namespace vlm {

class ProcessStarter;

struct BuiltinContext {
  std::string base_folder;
  std::string data_folder;
  std::string temp_folder;
  std::string log_folder;
  HttpOptions http;  // options\httpInsecure, time-outs
  int log_data = 0;  // options\logData: bytes of data quoted in messages
  // Mail: the sender (read under the settings lock at each delivery) and the
  // outgoing server values of the mail key.
  std::function<std::string()> sender_address;
  std::function<std::string()> sender_name;
  std::string mail_server;    // mail\server; empty: the recipient's mail exchanger
  std::string mail_security;  // mail\security: none, starttls, tls
  std::string mail_user;
  std::string mail_password;
  std::string mail_extra_ca_file;  // trusted beside the system store (tests)
  std::string relay_url;           // mail\relayUrl
  std::string relay_token;         // mail\relayToken
  // The main window's message queue; null while there is none.
  std::shared_ptr<UiMessageSink> ui;
  // Starts programs; null: the real one.
  ProcessStarter* processes = nullptr;
  // The plug-in registry, for plug-in conditions inside an OR test; null:
  // such conditions find no plug-in.
  PipelinePlugins* plugins = nullptr;
  // Whether the run history is kept (history\keepVersions above 0): what
  // changed is only known from it.
  bool history = true;
};

void SetBuiltinContext(std::shared_ptr<const BuiltinContext> context);
// Never null: a default context until start-up sets one.
std::shared_ptr<const BuiltinContext> GetBuiltinContext();
// The context's process starter, or the real one.
ProcessStarter& ContextProcesses();

}  // namespace vlm
