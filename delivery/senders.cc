/*
 * The mail and SMS senders: they read and write their configurations, split an alert into
 * deliveries and check the fields of their dialogs. SendMail turns the data into a text body, or
 * into a temporary file sent as an attachment, and calls DeliverMail once for each address in
 * "to". DeliverMail connects to the configured server or to the first mail exchanger of the
 * recipient's domain. When that connection fails it falls back to RelayMail, which posts the
 * message to a web relay. SendSms cuts the text into pieces and mails each one to phone@gateway
 * through DeliverMail.
 */
#include "delivery/senders.h"

#include <filesystem>
#include <limits>

#include "delivery/mime.h"
#include "delivery/mx_lookup.h"
#include "delivery/smtp.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

// Message ids for the descriptions; the "To" forms are formatted with the address or the phone
// number.
constexpr int kDescribeMail = 561;
constexpr int kDescribeMailTo = 563;
constexpr int kDescribeSms = 644;
constexpr int kDescribeSmsTo = 655;
constexpr size_t kCarrierFileLimit = 49'999;
// Above this means at least ten significant digits: "15551234567" passes, while "0123456789" reads
// as 123456789 and fails.
constexpr std::uint64_t kSmallestPhone = 999'999'999;  // a valid number is above this

// Only spaces and tabs are stripped, not line breaks; the result is a view into `text`.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty pieces are kept: "a;;b" gives "a", "", "b", and an empty list gives one empty piece. The
// views point into `list`, so it must outlive them.
std::vector<std::string_view> SplitAddresses(std::string_view list) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = list.find_first_of(";,", start);
    // With no separator left, substr(start, npos) takes the rest of the list.
    pieces.push_back(list.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

// A missing element and an empty one both give an empty string.
std::string ReadText(std::string_view config, std::string_view key) {
  std::string value;
  if (!ReadElement(config, key, &value)) return {};
  return Unescape(value);
}

// The value is escaped here and unescaped by ReadText.
void WriteText(std::string* out, const char* key, std::string_view value) {
  *out += StrPrintf("<%s>%s</%s>", key, Escape(value).c_str(), key);
}

void WriteNumber(std::string* out, const char* key, int value) {
  *out += StrPrintf("<%s>%d</%s>", key, value, key);
}

// Leading blanks and digits as a number; saturates.
std::uint64_t ReadPhone(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Checks value * 10 + digit > max without overflowing. A digit string too long for 64 bits
    // saturates instead of wrapping, so it still counts as above kSmallestPhone. Reading stops at
    // the first non-digit: "12a34" gives 12.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    value = value * 10 + digit;
  }
  return value;
}

// "host", "host:port" or "[v6]:port"; port 0 when none is given.
void SplitServer(const std::string& server, std::string* host, std::uint16_t* port) {
  *port = 0;
  std::string rest;
  // Bracketed form: the host is what lies between the brackets, and a port is read only when ':'
  // follows ']' at once.
  if (!server.empty() && server[0] == '[') {
    const size_t close = server.find(']');
    *host = server.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < server.size() && server[close + 1] == ':') {
      rest = server.substr(close + 2);
    }
  } else {
    const size_t colon = server.find(':');
    // A name with more than one colon, such as "::1", is taken as a bare IPv6 host with no port.
    // "mail.example.org:587" gives host "mail.example.org" and port 587.
    if (colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
      *host = server.substr(0, colon);
      rest = server.substr(colon + 1);
    } else {
      *host = server;
    }
  }
  const int value = ReadInt(rest);
  // A value outside 1..65535 leaves port 0, and DeliverMail then picks the default.
  if (value > 0 && value <= 65535) *port = static_cast<std::uint16_t>(value);
}

// Relay query values are escaped whole, "&", "=" and "+" included, so that a
// subject cannot break the query apart.
std::string QueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Only unreserved characters pass through; everything else becomes %XX in upper-case hex, so "a
  // b&c" becomes "a%20b%26c" (a space is never '+').
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool IsMailAddress(std::string_view address) {
  const size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos ||
      address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F ||
        std::string_view("<>()[]\\\",:;").find(c) != std::string_view::npos) {
      return false;
    }
  }
  const std::string_view domain = address.substr(at + 1);
  // When '@' is last the domain is empty; find('.') fails first, so front() and back() are never
  // reached on it.
  return domain.find('.') != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

// Every address of the list is well formed; counts them in `count`.
bool AddressListValid(std::string_view list, int* count) {
  // Blank pieces are skipped. `count` is added to and never reset, so calls in a row add up.
  for (std::string_view piece : SplitAddresses(list)) {
    piece = TrimBlanks(piece);
    if (piece.empty()) continue;
    if (!IsMailAddress(piece)) return false;
    ++*count;
  }
  return true;
}

}  // namespace

// Fallback that DeliverMail uses when it cannot connect; `server` is the host it tried. A missing
// relay url or http function, or any nonzero request result, gives kMailNoConnection.
int RelayMail(const DeliveryContext& context, const MailJob& job, const std::string& server) {
  if (context.relay_url.empty() || !context.http) return kMailNoConnection;
  std::string url = context.relay_url;
  // The url is known to be non-empty here, so back() is valid.
  if (url.back() != '/') url += '/';
  url += "relay.asp?rcp=" + QueryValue(job.recipient) +
         "&frm=" + QueryValue(context.mail.from_address) +
         "&frmn=" + QueryValue(context.mail.from_name) + "&sbj=" + QueryValue(job.subject) +
         "&srv=" + QueryValue(server) + "&pvlm=" + QueryValue(context.relay_token);
  // An attached body is a path of this machine: the relay gets the data.
  std::string body = job.body;
  if (job.attach) {
    std::string error;
    // An attachment is read whole, with no size limit.
    if (!context.disk->ReadFile(job.body, std::numeric_limits<size_t>::max(), &body, &error)) {
      return kMailNoAttachment;
    }
  }
  const HttpReply reply = context.http(url, "POST", body, std::string());
  if (reply.result != 0) return kMailNoConnection;
  // Success only when the relay's answer contains this marker; any other answer is
  // kMailRelayFailed.
  return reply.body.find("WebMail_SUCCESS") != std::string::npos ? 0 : kMailRelayFailed;
}

int DeliverMail(const DeliveryContext& context, const MailJob& job) {
  const MailServerSettings& settings = context.mail;
  if (job.recipient.empty()) return kMailNoDestination;

  std::string host;
  std::uint16_t port = 0;
  TlsOptions tls;
  std::string user = job.user;
  std::string password = job.password;
  if (!settings.server.empty()) {
    SplitServer(settings.server, &host, &port);
    const std::string security = LowerAscii(settings.security);
    // The security setting is compared in lower case; any value other than "tls" or "starttls"
    // gives opportunistic TLS.
    if (security == "tls") {
      tls.mode = TlsMode::kImplicit;
    } else if (security == "starttls") {
      tls.mode = TlsMode::kStartTls;
    } else {
      tls.mode = TlsMode::kOpportunistic;
    }
    tls.extra_ca_file = settings.extra_ca_file;
    // Implicit TLS defaults to port 465; the other modes use DefaultSmtpPort.
    if (port == 0) port = tls.mode == TlsMode::kImplicit ? 465 : DefaultSmtpPort();
    // The job's own credentials win. Only when the job has no user are both the user and the
    // password taken from the settings.
    if (user.empty()) {
      user = settings.user;
      password = settings.password;
    }
  } else {
    // Without a configured server, the recipient's domain runs from its first '@' to the first ';'
    // or ','. No '@' leaves the domain empty.
    const size_t at = job.recipient.find('@');
    std::string domain;
    if (at != std::string::npos) {
      domain = job.recipient.substr(at + 1);
      domain = domain.substr(0, domain.find_first_of(";,"));
    }
    std::string hosts;
    // A lookup set in the context replaces LookupMailExchangers. Only the first host of the
    // comma-separated answer is used.
    const bool found =
        context.mx ? context.mx(domain, ',', &hosts) : LookupMailExchangers(domain, ',', &hosts);
    host = hosts.substr(0, hosts.find(','));
    if (!found || host.empty()) return kMailNoServer;
    port = context.exchanger_port != 0 ? context.exchanger_port : DefaultSmtpPort();
  }

  MailMessage message;
  message.set_from({settings.from_name, settings.from_address});
  message.set_to({std::string(), job.recipient});
  message.set_subject(job.subject);
  // An attached body is a file path: the message gets a fixed note as its text and the file as an
  // attachment.
  if (job.attach) {
    MessagePart note;
    note.text = Message(kMailAttachedNote);
    message.AddPart(std::move(note));
    MailAttachment file;
    file.path = job.body;
    file.charset = "iso-8859-1";
    message.AddAttachment(std::move(file));
  } else if (!job.body.empty()) {
    MessagePart part;
    part.content_type = job.html ? "text/html" : "text/plain";
    part.text = job.body;
    message.AddPart(std::move(part));
  }

  SmtpConnection connection;
  connection.set_port(port);
  connection.set_tls(tls);
  if (!user.empty()) {
    connection.set_user(user);
    connection.set_password(password);
  }
  // A failed connection is handed to the web relay rather than reported.
  if (!connection.Connect(host)) return RelayMail(context, job, host);
  const int sent = connection.Send(message);
  connection.Close();
  // Every nonzero result of Send becomes kMailSendFailed.
  return sent == 0 ? 0 : kMailSendFailed;
}

MailConfig ReadMailConfig(std::string_view text) {
  MailConfig config;
  config.to = ReadText(text, "to");
  config.cc = ReadText(text, "cc");
  config.bcc = ReadText(text, "bcc");
  config.subj = ReadText(text, "subj");
  config.user = ReadText(text, "user");
  config.passwd = ReadText(text, "passwd");
  config.smtp = ReadText(text, "smtp");
  // Only the text "1" counts as true.
  config.is_html = ReadText(text, "ishtml") == "1";
  return config;
}

std::string WriteMailConfig(const MailConfig& config) {
  std::string out;
  WriteText(&out, "to", config.to);
  WriteText(&out, "cc", config.cc);
  WriteText(&out, "bcc", config.bcc);
  WriteText(&out, "subj", config.subj);
  WriteText(&out, "user", config.user);
  WriteText(&out, "passwd", config.passwd);
  WriteText(&out, "smtp", config.smtp);
  WriteNumber(&out, "ishtml", config.is_html ? 1 : 0);
  return out;
}

// The config is filled even when the result is false; the result says only whether the phone
// number is valid. A max_char below 5 becomes 110, and a max_sms of 0 becomes 3.
bool ReadSmsConfig(std::string_view text, SmsConfig* config) {
  *config = SmsConfig();
  config->phone = ReadText(text, "phone");
  config->gateway = ReadText(text, "gateway");
  config->user = ReadText(text, "user");
  config->password = ReadText(text, "password");
  std::string value;
  if (ReadElement(text, "max_char", &value)) {
    config->max_char = static_cast<std::uint16_t>(ReadInt(value));
  }
  if (config->max_char < 5) config->max_char = 110;
  if (ReadElement(text, "max_sms", &value)) {
    config->max_sms = static_cast<std::uint16_t>(ReadInt(value));
  }
  if (config->max_sms == 0) config->max_sms = 3;
  return ReadPhone(config->phone) > kSmallestPhone;
}

std::string WriteSmsConfig(const SmsConfig& config) {
  std::string out;
  WriteText(&out, "phone", config.phone);
  WriteText(&out, "gateway", config.gateway);
  WriteText(&out, "user", config.user);
  WriteText(&out, "password", config.password);
  WriteNumber(&out, "max_char", config.max_char);
  WriteNumber(&out, "max_sms", config.max_sms);
  return out;
}

// Each piece ends at the last space within max_char characters, or is cut hard at max_char when
// there is none. With "hello world foo" and max_char 11, the space at 5 gives "hello", then "world
// foo" fits whole. Text beyond max_sms pieces is dropped.
std::vector<std::string> SplitSms(std::string_view text, size_t max_char, size_t max_sms) {
  // With max_char 0, the hard cut would remove nothing and the loop would never end.
  if (max_char == 0) max_char = 1;
  std::vector<std::string> pieces;
  while (!text.empty() && pieces.size() < max_sms) {
    std::string_view piece;
    if (text.size() <= max_char) {
      piece = text;
      text = {};
    } else {
      const size_t space = text.substr(0, max_char).rfind(' ');
      if (space != std::string_view::npos) {
        piece = text.substr(0, space);
        text.remove_prefix(space + 1);
      } else {
        piece = text.substr(0, max_char);
        text.remove_prefix(max_char);
      }
    }
    // A space at the very start gives an empty piece. It is skipped and not counted, but its space
    // is still consumed, so the loop moves on.
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  return pieces;
}

bool SendMail(const DeliveryContext& context, std::string_view config_text, std::string_view data,
              std::string* message, std::string* error) {
  const MailConfig config = ReadMailConfig(config_text);
  std::string body;
  std::string attached;
  // Text ending in a zero byte, with no other zero byte before its last two characters, becomes a
  // body cut at the first zero. Data with no zero byte at all is sent as it is. Any other data is
  // written to a file and attached.
  const bool clean_text = data.size() >= 2 && data.back() == '\0' &&
                          data.substr(0, data.size() - 2).find('\0') == std::string_view::npos;
  if (clean_text) {
    body = std::string(data.substr(0, data.find('\0')));
  } else if (data.find('\0') == std::string_view::npos) {
    body = std::string(data);
  } else {
    std::string folder = context.temp_folder;
    if (folder.empty()) {
      std::error_code ignored;
      folder = std::filesystem::temp_directory_path(ignored).string();
    }
    attached = JoinPath(folder, NewId() + ".txt");
    std::string reason;
    // The file gets mode 0600, so only its owner can read it while it waits to be sent.
    if (!context.disk->WriteFileMode(attached, data, 0600, &reason)) {
      *error = Message(kMailNoAttachment);
      return false;
    }
  }

  // Every address gets its delivery; one that fails makes the whole send
  // fail (the last failure is reported), and a list without any address is
  // no success either.
  int result = kMailNoDestination;
  bool tried = false;
  for (std::string_view piece : SplitAddresses(config.to)) {
    piece = TrimBlanks(piece);
    // Pieces without '@' are skipped silently, so a "to" list with none of them ends in
    // kMailNoDestination.
    if (piece.find('@') == std::string_view::npos) continue;
    MailJob job;
    job.recipient = std::string(piece);
    job.subject = config.subj;
    job.attach = !attached.empty();
    job.body = job.attach ? attached : body;
    job.html = config.is_html;
    job.user = config.user;
    job.password = config.passwd;
    const int outcome = DeliverMail(context, job);
    // The first outcome is always taken, and after that only failures replace it: outcomes 0 then
    // failure give failure, and failure then 0 keeps the failure.
    if (!tried || outcome != 0) result = outcome;
    tried = true;
  }
  // The temporary file is removed after all deliveries, whether they succeeded or not.
  if (!attached.empty()) context.disk->RemoveFile(attached);

  if (result != 0) {
    *error = Message(result);
    return false;
  }
  *message = Message(kMailSent);
  return true;
}

bool SendSms(const DeliveryContext& context, std::string_view config_text, std::string_view data,
             std::string* message, std::string* error) {
  SmsConfig config;
  if (!ReadSmsConfig(config_text, &config)) {
    *error = Message(kSmsInvalidConfig);
    return false;
  }
  // Only the text before the first zero byte is sent.
  const std::string_view text = data.substr(0, data.find('\0'));
  const std::string address = config.phone + "@" + config.gateway;
  int sent = 0;
  // Each piece is a separate mail, and sending stops at the first failure. The send succeeds when
  // at least one piece went out: if the second of three fails, one was sent and the result is
  // true.
  for (std::string& piece : SplitSms(text, config.max_char, config.max_sms)) {
    MailJob job;
    job.recipient = address;
    job.subject = Message(kSmsSubject);
    job.body = std::move(piece);
    job.user = config.user;
    job.password = config.password;
    if (DeliverMail(context, job) != 0) break;
    ++sent;
  }
  if (sent == 0) {
    *error = FormatMessage(kSmsNotSent, address.c_str());
    return false;
  }
  message->clear();
  return true;
}

bool SendSmsTest(const DeliveryContext& context, std::string_view config, std::string* error) {
  const char* text = Message(kSmsTestText);
  std::string message;
  // The length includes the terminating zero; SendSms cuts the text there.
  return SendSms(context, config, std::string_view(text, std::char_traits<char>::length(text) + 1),
                 &message, error);
}

std::string MailDescription() { return Message(kDescribeMail); }

std::string MailSpecificDescription(std::string_view config) {
  const std::string to = ReadText(config, "to");
  return to.empty() ? Message(kDescribeMail) : FormatMessage(kDescribeMailTo, to.c_str());
}

std::string SmsDescription() { return Message(kDescribeSms); }

std::string SmsSpecificDescription(std::string_view config) {
  SmsConfig sms;
  // An invalid phone number falls back to the generic description.
  if (!ReadSmsConfig(config, &sms)) return Message(kDescribeSms);
  return FormatMessage(kDescribeSmsTo, sms.phone.c_str());
}

std::vector<Carrier> ParseCarrierList(std::string_view text) {
  std::vector<Carrier> carriers;
  size_t start = 0;
  // The `<=` lets a last line without a line break be parsed. Afterwards start becomes size + 1
  // and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const size_t tab = line.find('\t');
    // A line needs a tab with text on both sides and is split at its first tab. Empty lines, such
    // as the one between "\r" and "\n", are skipped.
    if (tab != std::string_view::npos && tab > 0 && tab + 1 < line.size()) {
      carriers.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
    start = end + 1;
  }
  return carriers;
}

std::vector<Carrier> LoadCarrierList(const std::string& base_folder, Disk& disk) {
  std::string text;
  std::string error;
  // A missing, unreadable or empty smslist.dat falls back to the list held in the messages.
  if (!disk.ReadFile(JoinPath(base_folder, "smslist.dat"), kCarrierFileLimit, &text, &error) ||
      text.empty()) {
    text = Message(kCarrierList);
  }
  return ParseCarrierList(text);
}

bool MailDialogConfig(const MailConfig& fields, std::string* config, std::string* message) {
  int count = 0;
  // All three lists must be well formed, and together they must hold at least one address.
  if (!AddressListValid(fields.to, &count) || !AddressListValid(fields.cc, &count) ||
      !AddressListValid(fields.bcc, &count) || count == 0) {
    *message = Message(kMailRecheckAddresses);
    return false;
  }
  *config = WriteMailConfig(fields);
  return true;
}

bool SmsDialogConfig(const SmsConfig& fields, std::string* config, std::string* message) {
  const std::string_view phone = TrimBlanks(fields.phone);
  // After trimming, the phone must be digits only and read above kSmallestPhone.
  if (phone.empty() || phone.find_first_not_of("0123456789") != std::string_view::npos ||
      ReadPhone(phone) <= kSmallestPhone) {
    *message = Message(kSmsPhoneInvalid);
    return false;
  }
  const std::string_view gateway = TrimBlanks(fields.gateway);
  // The gateway needs a dot and may hold no '@' or blanks, since it is appended after "phone@".
  if (gateway.empty() || gateway.find_first_of("@ \t") != std::string_view::npos ||
      gateway.find('.') == std::string_view::npos) {
    *message = Message(kSmsGatewayInvalid);
    return false;
  }
  // The trimmed phone and gateway are stored, with the same defaults that ReadSmsConfig applies.
  SmsConfig stored = fields;
  stored.phone = std::string(phone);
  stored.gateway = std::string(gateway);
  if (stored.max_char < 5) stored.max_char = 110;
  if (stored.max_sms == 0) stored.max_sms = 3;
  *config = WriteSmsConfig(stored);
  return true;
}

bool CheckSenderAddress(std::string_view address, std::string* message) {
  // A loose check: any '@' and any '.' anywhere in the address will do.
  if (address.find('@') == std::string_view::npos || address.find('.') == std::string_view::npos) {
    *message = Message(kSenderAddressInvalid);
    return false;
  }
  return true;
}

}  // namespace vlm
