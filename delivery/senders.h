// The e-mail and SMS senders: one mail per address through the chosen mail
// server or the recipient's mail exchanger, the web relay when that server
// cannot be reached, the configurations and descriptions of both senders,
// the carrier list and the checks of their dialogs. Results are string-table
// ids (0 = success) or texts from the table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace vlm {

// String-table ids of the senders and their dialogs.
inline constexpr int kMailNoDestination = 174;  // "Invalid mail destination."
inline constexpr int kMailRecheckAddresses = 180;
inline constexpr int kMailSendFailed = 213;
inline constexpr int kMailNoConnection = 214;
inline constexpr int kCarrierList = 228;  // the built-in carrier list
inline constexpr int kSmsTestText = 311;
inline constexpr int kSmsTestSent = 314;
inline constexpr int kSmsTestFailed = 315;
inline constexpr int kSenderAddressInvalid = 482;
inline constexpr int kMailRelayFailed = 483;
inline constexpr int kMailNoAttachment = 594;
inline constexpr int kMailNoServer = 595;
inline constexpr int kMailSent = 596;
inline constexpr int kSmsPhoneInvalid = 654;
inline constexpr int kSmsInvalidConfig = 656;
inline constexpr int kSmsGatewayInvalid = 657;
inline constexpr int kSmsNotSent = 659;
inline constexpr int kSmsWizardTestFailed = 661;
inline constexpr int kSmsWizardTestReceived = 662;
inline constexpr int kSmsPickCarrier = 663;
inline constexpr int kMailAttachedNote = 671;
inline constexpr int kSmsWizardUntested = 681;
inline constexpr int kSmsSubject = 710;

// Registry values under "mail", read by the caller under the settings lock.
struct MailServerSettings {
  std::string from_address;  // "From"
  std::string from_name;     // "Name"
  std::string server;        // "host" or "host:port"; empty: the recipient's mail exchanger
  std::string security;      // "none", "starttls" or "tls"
  std::string user;          // when the notification names no user
  std::string password;
  std::string extra_ca_file;  // trusted beside the system store (tests)
};

// The HTTP exchange, supplied by the caller: (url, verb, post data, extra
// header lines) -> result id (0 = success) and the response body.
struct HttpReply {
  int result = 0;
  std::string body;
};
using HttpPost = std::function<HttpReply(const std::string& url, const std::string& verb,
                                         const std::string& post_data, const std::string& headers)>;
// (domain, separator, hosts out) -> false when no exchanger was found.
using MxLookup = std::function<bool(const std::string& domain, char separator, std::string* hosts)>;

struct DeliveryContext {
  MailServerSettings mail;
  std::string relay_url;             // "mail\relayUrl": the relay's base address; empty: no relay
  std::string relay_token;           // "mail\relayToken"
  HttpPost http;                     // empty: the relay fails
  MxLookup mx;                       // empty: LookupMailExchangers
  std::uint16_t exchanger_port = 0;  // 0: the SMTP service's port
  std::string temp_folder;           // where data with NUL bytes is attached from
  Disk* disk = &RealDisk();
};

struct MailJob {
  std::string recipient;
  std::string subject;
  std::string body;  // the text, or the file path when `attach` is set
  bool attach = false;
  bool html = false;
  std::string user;
  std::string password;
};
int DeliverMail(const DeliveryContext& context, const MailJob& job);
int RelayMail(const DeliveryContext& context, const MailJob& job, const std::string& server);

struct MailConfig {
  std::string to, cc, bcc, subj, user, passwd, smtp;
  bool is_html = false;
};
MailConfig ReadMailConfig(std::string_view text);
std::string WriteMailConfig(const MailConfig& config);

struct SmsConfig {
  std::string phone, gateway, user, password;
  std::uint16_t max_char = 110;
  std::uint16_t max_sms = 3;
};
// False when the phone number is not valid; the limits' rules applied.
bool ReadSmsConfig(std::string_view text, SmsConfig* config);
std::string WriteSmsConfig(const SmsConfig& config);
// The pieces an SMS text is sent in.
std::vector<std::string> SplitSms(std::string_view text, size_t max_char, size_t max_sms);

// `data` holds the bytes handed over, a terminating NUL included for text.
// True on success; `message` gets the success text, `error` the failure.
bool SendMail(const DeliveryContext& context, std::string_view config, std::string_view data,
              std::string* message, std::string* error);
bool SendSms(const DeliveryContext& context, std::string_view config, std::string_view data,
             std::string* message, std::string* error);
// The SMS test of the dialog and wizard: sends message 311.
bool SendSmsTest(const DeliveryContext& context, std::string_view config, std::string* error);

std::string MailDescription();
std::string MailSpecificDescription(std::string_view config);
std::string SmsDescription();
std::string SmsSpecificDescription(std::string_view config);

struct Carrier {
  std::string name;
  std::string gateway;
};
std::vector<Carrier> ParseCarrierList(std::string_view text);
// "smslist.dat" of the base folder, else the built-in list.
std::vector<Carrier> LoadCarrierList(const std::string& base_folder, Disk& disk = RealDisk());

// Dialog checks: the configuration to store, or false and the message.
bool MailDialogConfig(const MailConfig& fields, std::string* config, std::string* message);
bool SmsDialogConfig(const SmsConfig& fields, std::string* config, std::string* message);
bool CheckSenderAddress(std::string_view address, std::string* message);

}  // namespace vlm
