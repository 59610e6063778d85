/*
 * Serves the push senders' "Send a test message" command. The handler reads the posted plug-in
 * form with that form's own read function. SendTest then dispatches on the plug-in key, either to
 * the notify-address sender (mailing through MailTo) or to the push service whose key matches. The
 * outcome is answered as one plain-text message.
 */
#include <string>

#include "builtin/builtin_context.h"
#include "builtin/delivery_context.h"
#include "delivery/notify_address.h"
#include "delivery/push_messages.h"
#include "delivery/senders.h"
#include "platform/messages.h"
#include "platform/timestamp.h"
#include "plugins/builtin_keys.h"
#include "ui/plugin_forms.h"
#include "ui/push_forms.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

bool MailTo(const std::string& to, const std::string& subject, std::string_view text,
            std::string* error) {
  MailConfig config;
  config.to = to;
  config.subj = subject;
  std::string data(text);
  data.push_back('\0');
  std::string ignored;
  // The sender's reply is discarded; only success and the error reach the caller.
  return SendMail(builtin::MakeDeliveryContext(), WriteMailConfig(config), data, &ignored, error);
}

// Sends the test message; the answer (or the reason) in `text`.
bool SendTest(const std::string& key, const std::string& configuration, std::string* text) {
  PushMessage message;
  message.text = Message(msg::kPushTestText);
  message.time = FormatTimeStamp(Now());
  message.outcome = "test";
  const HttpOptions options = GetBuiltinContext()->http;
  std::string error;
  if (key == kSendNotifyAddressKey) {
    const bool sent = SendToAddresses(configuration, message, options, &MailTo, text, &error);
    // On failure the error comes first, then any answer the addresses gave, on the next line.
    if (!sent) *text = text->empty() ? error : error + "\n" + *text;
    return sent;
  }
  // Tries each service value from 0 up to kWebhook and sends with the first whose key matches; a
  // key matching none falls through to the no-form message.
  for (int i = 0; i <= static_cast<int>(PushService::kWebhook); ++i) {
    const auto service = static_cast<PushService>(i);
    if (key != PushKeyOf(service)) continue;
    const bool sent =
        SendPush(ReadPushConfig(service, configuration), message, options, text, &error);
    if (!sent) *text = error;
    return sent;
  }
  *text = Message(msg::kPushTestNoForm);
  return false;
}

}  // namespace

std::string IncludeSecretsBox() {
  return " <label class=\"include-secrets\"><input type=\"checkbox\" data-export-secrets> "
         "Include secrets</label>";
}

UiHandler MakePushTestHandler(PageContext& context) {
  // Without a host the handler is empty, which leaves /push-test out of the route table.
  if (context.host == nullptr) return {};
  // Captures the context by reference, so the context must outlive the routes.
  return [&context](const httplib::Request& req, httplib::Response& res) {
    const std::string key = FormValue(req.params, "push_key");
    const PluginForm* form = FindPluginForm(key);
    std::string text;
    bool sent = false;
    if (form == nullptr || form->read == nullptr) {
      text = Message(msg::kPushTestNoForm);
    } else {
      const PluginFormContext form_context{context.host, *context.token};
      std::string configuration, message;
      if (!form->read(req.params, form_context, &configuration, &message)) {
        text = message;
      } else {
        sent = SendTest(key, configuration, &text);
      }
    }
    const std::string answer = sent ? FormatMessage(msg::kPushTestSent, text.c_str())
                                    : FormatMessage(msg::kPushTestFailed, text.c_str());
    res.set_content(answer, "text/plain; charset=utf-8");
  };
}

}  // namespace vlm
