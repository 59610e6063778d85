// The phone push and chat senders and the notification-address sender as
// built-in plug-ins. The contract hands a sender its configuration and the
// message only; the run under way (plugins/run_context.h) gives the
// notification's name, id and source address, and the configuration's own
// title, when set, still wins.
#include <string>
#include <string_view>
#include <vector>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/delivery_context.h"
#include "builtin/entry_helpers.h"
#include "delivery/notify_address.h"
#include "delivery/push_senders.h"
#include "delivery/senders.h"
#include "platform/timestamp.h"
#include "plugins/run_context.h"

namespace vlm::builtin {
namespace {

// `configured_title` empty: the run's notification name is the title (outside
// a run the sender's default stays).
PushMessage MessageOf(const char* data, int size, const std::string& configured_title) {
  PushMessage message;
  if (const RunContext* run = CurrentRun()) {
    if (configured_title.empty()) message.title = run->name;
    message.id = run->id;
    message.source = run->source;
  }
  message.text = std::string(EntryData(data, size));
  const size_t zero = message.text.find('\0');
  if (zero != std::string::npos) message.text.resize(zero);
  message.time = FormatTimeStamp(Now());
  return message;
}

char* Outcome(bool sent, const std::string& text, const std::string& error, char** message) {
  if (!text.empty()) *message = NewPluginText(text);
  return sent ? nullptr : NewPluginError(error);
}

template <PushService kService>
std::string Description() {
  return PushDescription(kService);
}

template <PushService kService>
std::string SpecificDescription(std::string_view configuration) {
  return PushSpecificDescription(kService, configuration);
}

template <PushService kService>
char* DescriptionEntry(char** text) {
  return Describe(&Description<kService>, text);
}

template <PushService kService>
char* SpecificDescriptionEntry(const char* configuration, char** text) {
  return Describe(&SpecificDescription<kService>, configuration, text);
}

template <PushService kService>
char* SendEntry(const char* configuration, const char* data, int size, char** message) {
  const PushConfig config = ReadPushConfig(kService, EntryText(configuration));
  std::string answer, error;
  const bool sent = SendPush(config, MessageOf(data, size, config.title), GetBuiltinContext()->http,
                             &answer, &error);
  return Outcome(sent, answer, error, message);
}

char* DescriptionNotifyUrls(char** text) { return Describe(&NotifyDescription, text); }

char* SpecificDescriptionNotifyUrls(const char* configuration, char** text) {
  return Describe(&NotifySpecificDescription, configuration, text);
}

// Mail to a mailto:// address goes through the e-mail sender with the
// outgoing server settings, as a notification's own e-mail would.
bool MailTo(const std::string& to, const std::string& subject, std::string_view text,
            std::string* error) {
  MailConfig config;
  config.to = to;
  config.subj = subject;
  std::string data(text);
  data.push_back('\0');  // the e-mail sender counts the terminating zero of a text
  std::string ignored;
  return SendMail(MakeDeliveryContext(), WriteMailConfig(config), data, &ignored, error);
}

char* SendNotifyUrls(const char* configuration, const char* data, int size, char** message) {
  std::string summary, error;
  const std::string title = ReadNotifyConfig(EntryText(configuration)).title;
  const bool sent = SendToAddresses(EntryText(configuration), MessageOf(data, size, title),
                                    GetBuiltinContext()->http, &MailTo, &summary, &error);
  return Outcome(sent, summary, error, message);
}

template <PushService kService>
void Add(std::vector<TableEntry>* entries, const std::string& suffix) {
  // The table keeps the names; they must outlive it.
  static const std::string names[3] = {"Description" + suffix, "SpecificDescription" + suffix,
                                       suffix};
  entries->push_back(Export<&DescriptionEntry<kService>>(names[0].c_str()));
  entries->push_back(Export<&SpecificDescriptionEntry<kService>>(names[1].c_str()));
  entries->push_back(Export<&SendEntry<kService>>(names[2].c_str()));
}

}  // namespace

std::vector<TableEntry> PushEntries() {
  std::vector<TableEntry> entries;
  Add<PushService::kNtfy>(&entries, "SendNtfy");
  Add<PushService::kGotify>(&entries, "SendGotify");
  Add<PushService::kTelegram>(&entries, "SendTelegram");
  Add<PushService::kDiscord>(&entries, "SendDiscord");
  Add<PushService::kSlack>(&entries, "SendSlack");
  Add<PushService::kMatrix>(&entries, "SendMatrix");
  Add<PushService::kPushover>(&entries, "SendPushover");
  Add<PushService::kWebhook>(&entries, "SendWebhook");
  entries.push_back(Export<&DescriptionNotifyUrls>("DescriptionSendNotifyUrls"));
  entries.push_back(Export<&SpecificDescriptionNotifyUrls>("SpecificDescriptionSendNotifyUrls"));
  entries.push_back(Export<&SendNotifyUrls>("SendNotifyUrls"));
  return entries;
}

}  // namespace vlm::builtin
