// The e-mail and SMS senders as built-in plug-ins: their entry points turn
// the contract's arguments into calls of the senders in delivery/. Each call
// builds its delivery context afresh, so a changed sender or mail setting
// takes effect at the next delivery.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/delivery_context.h"
#include "builtin/entry_helpers.h"
#include "delivery/senders.h"
#include "plugins/http_request.h"

namespace vlm::builtin {

DeliveryContext MakeDeliveryContext() {
  const std::shared_ptr<const BuiltinContext> builtin = GetBuiltinContext();
  DeliveryContext context;
  // The callbacks take the settings lock, so the sender is copied as it
  // stands now, not as it stood at start-up.
  if (builtin->sender_address) context.mail.from_address = builtin->sender_address();
  if (builtin->sender_name) context.mail.from_name = builtin->sender_name();
  context.mail.server = builtin->mail_server;
  context.mail.security = builtin->mail_security;
  context.mail.user = builtin->mail_user;
  context.mail.password = builtin->mail_password;
  context.mail.extra_ca_file = builtin->mail_extra_ca_file;
  context.relay_url = builtin->relay_url;
  context.relay_token = builtin->relay_token;
  context.temp_folder = builtin->temp_folder;
  // The relay sends no header lines of its own, and the one HTTP routine
  // takes none.
  context.http = [options = builtin->http](const std::string& url, const std::string& verb,
                                           const std::string& post_data, const std::string&) {
    HttpCall call;
    call.url = url;
    call.verb = verb;
    call.post_data = post_data;
    HttpResult result = PerformHttp(call, options);
    HttpReply reply{result.result, std::move(result.body)};
    if (!reply.body.empty() && reply.body.back() == '\0') reply.body.pop_back();
    return reply;
  };
  return context;
}

namespace {

using Sender = bool (*)(const DeliveryContext&, std::string_view, std::string_view, std::string*,
                        std::string*);

char* Deliver(Sender send, const char* configuration, const char* data, int size, char** message) {
  std::string text;
  std::string error;
  if (!send(MakeDeliveryContext(), EntryText(configuration), EntryData(data, size), &text,
            &error)) {
    return NewPluginError(error);
  }
  if (!text.empty()) *message = NewPluginText(text);
  return nullptr;
}

char* SendMailEntry(const char* configuration, const char* data, int size, char** message) {
  return Deliver(&vlm::SendMail, configuration, data, size, message);
}

char* SendSmsEntry(const char* configuration, const char* data, int size, char** message) {
  return Deliver(&vlm::SendSms, configuration, data, size, message);
}

char* DescriptionSendMail(char** text) { return Describe(&MailDescription, text); }

char* SpecificDescriptionSendMail(const char* configuration, char** text) {
  return Describe(&MailSpecificDescription, configuration, text);
}

char* DescriptionSendSms(char** text) { return Describe(&SmsDescription, text); }

char* SpecificDescriptionSendSms(const char* configuration, char** text) {
  return Describe(&SmsSpecificDescription, configuration, text);
}

}  // namespace

// The property dialogs and wizards belong to the user interface; until they
// exist their entries stay out of the table.
std::vector<TableEntry> MailEntries() {
  return {
      Export<&SendMailEntry>("SendMail"),
      Export<&DescriptionSendMail>("DescriptionSendMail"),
      Export<&SpecificDescriptionSendMail>("SpecificDescriptionSendMail"),
      Export<&SendSmsEntry>("SendSMS"),
      Export<&DescriptionSendSms>("DescriptionSendSMS"),
      Export<&SpecificDescriptionSendSms>("SpecificDescriptionSendSMS"),
  };
}

}  // namespace vlm::builtin
