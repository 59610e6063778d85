// The notification-address sender: one field of addresses in the forms users
// know from the common notification routers (ntfy://, ntfys://, gotify://,
// gotifys://, tgram://, discord://, slack://, matrix://, matrixs://,
// pover://, json://, jsons://, mailto://), separated by blanks or line
// breaks. Each address becomes a push sender's configuration (or a mail
// recipient) and is sent to in turn, with one summary line each; one that
// fails does not stop the others, but the send as a whole fails. An address
// that cannot be parsed is refused with the reason, never guessed at.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/push_senders.h"

namespace vlm {

struct NotifyAddress {
  bool is_mail = false;
  PushConfig push;      // !is_mail
  std::string mail_to;  // is_mail
  std::string title;    // the address's own title; empty: the sender's
  // Where it sends, secrets left out: what summaries and forms show.
  std::string label;
};

// Parses one address; a Telegram address with several chats gives one entry
// per chat. False with the reason (a sentence part, without the address).
bool ParseNotifyAddress(std::string_view text, std::vector<NotifyAddress>* addresses,
                        std::string* reason);
// Every address of `text` (blanks and line breaks between them). False with
// a message naming the first address that cannot be used, by its place and
// kind only, and why; also when there is none.
bool ParseNotifyAddresses(std::string_view text, std::vector<NotifyAddress>* addresses,
                          std::string* message);

// The configuration: <urls> as typed, <title>.
struct NotifyConfig {
  std::string urls;
  std::string title;
};
NotifyConfig ReadNotifyConfig(std::string_view text);
std::string WriteNotifyConfig(const NotifyConfig& config);

// Sends a mail through the outgoing server settings; false with the reason.
using NotifyMail = std::function<bool(const std::string& to, const std::string& subject,
                                      std::string_view text, std::string* error)>;

// Sends `message` to every address of the configuration. `summary` gets one
// line each ("<label>: <answer>" or "<label>: failed: <reason>"); false when
// any address failed or none could be parsed, with `error` saying how many.
bool SendToAddresses(std::string_view configuration, const PushMessage& message,
                     const HttpOptions& options, const NotifyMail& mail, std::string* summary,
                     std::string* error);

std::string NotifyDescription();  // "Sends to notification addresses"
std::string NotifySpecificDescription(std::string_view configuration);

}  // namespace vlm
