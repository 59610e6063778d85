// What the push senders' forms add to the main window: the key of each
// service's plug-in, and the "Send a test message" command. The command
// (POST, the form token checked before it runs) takes the plug-in form's
// fields as they stand with `push_key`, reads them as OK would (secrets
// unsealed, the form's checks) and sends one test message; it answers in
// plain text with the service's answer or the reason it was not sent.
#pragma once

#include <string>

#include "delivery/push_senders.h"
#include "ui/page_context.h"

namespace vlm {

const char* PushKeyOf(PushService service);

UiHandler MakePushTestHandler(PageContext& context);

// A multiple-delivery list as its form carries it through the page: the
// push items' secrets sealed with the installation's file key, and back.
// Lists without push items pass unchanged.
std::string SealItemSecrets(const std::string& multi_configuration);
std::string UnsealItemSecrets(const std::string& carried);

// The "Include secrets" box beside the export links: ticked, the page's
// export links ask for the senders' secrets too (?secrets=1).
std::string IncludeSecretsBox();

}  // namespace vlm
