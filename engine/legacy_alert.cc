/*
 * Converts an alert file in the older layout into an AlertRecord, turning its input, message and
 * delivery blocks into plug-in slots whose configuration strings are built here. ParseLegacyAlert
 * finds the alert and alertinfo blocks, compares the stored checksum with the text between the
 * alert tags, then fills the record field by field through the shared element readers. Only a
 * missing alert or alertinfo block or a missing name stops the reading; other absent elements
 * leave whatever the readers yield for them. The command-line splitter and the two configuration
 * builders are also offered on their own.
 */
#include "engine/legacy_alert.h"

#include "engine/alert_file.h"
#include "platform/crc16.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"
#include "plugins/file_source.h"
#include "plugins/url_source.h"

namespace vlm {
namespace {

// Type codes of the older layout's input and delivery blocks, and the cut applied to a name.
constexpr int kLegacyFileInput = 3;
constexpr int kLegacyMailDelivery = 1;
constexpr int kLegacyPopupDelivery = 8;
constexpr size_t kLegacyNameLimit = 98;

// ReadElement's result is ignored, so an absent tag gives an empty string.
std::string Element(std::string_view text, std::string_view tag) {
  std::string value;
  ReadElement(text, tag, &value);
  return value;
}

int Number(std::string_view text, std::string_view tag) { return ReadInt(Element(text, tag)); }

// The checksum covers "<alert>" up to the end of "</alert>".
bool ChecksumMatches(std::string_view text) {
  constexpr std::string_view kOpen = "<alert>";
  constexpr std::string_view kClose = "</alert>";
  const size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return false;
  // The close tag is searched only after the open tag, so a stray "</alert>" earlier in the text
  // is not taken.
  const size_t close = text.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return false;
  std::string_view stored;
  // No stored checksum counts as a mismatch.
  if (!ReadElementView(text, "infovalue", &stored)) return false;
  // The span takes in both tags: with "<alert>" at 0 and "</alert>" at 100 it is 108 characters
  // long.
  const std::string_view covered = text.substr(open, close + kClose.size() - open);
  return ReadInt(stored) == static_cast<int>(Crc16Arc(covered));
}

}  // namespace

std::string MessageBuilderConfiguration(std::string_view templ, int repeat) {
  // Escaping keeps markup in the template from breaking the <msg> element.
  return StrPrintf("<msg>%s</msg><rep>%d</rep>", Escape(templ).c_str(), repeat);
}

std::string MailSenderConfiguration(std::string_view to, std::string_view subject,
                                    std::string_view user, std::string_view password) {
  // Copy, blind copy, mail server and HTML stay fixed at empty and 0.
  return StrPrintf(
      "<to>%s</to><cc></cc><bcc></bcc><subj>%s</subj><user>%s</user>"
      "<passwd>%s</passwd><smtp></smtp><ishtml>0</ishtml>",
      Escape(to).c_str(), Escape(subject).c_str(), Escape(user).c_str(), Escape(password).c_str());
}

void SplitProgramAndParameters(std::string_view command, std::string* program,
                               std::string* parameters) {
  program->clear();
  parameters->clear();
  // `"C:\a b\x.exe" -q` gives program `C:\a b\x.exe` and parameters "-q".
  if (!command.empty() && command[0] == '"') {
    // Searching from 1 skips the opening quote.
    const size_t close = command.find("\" ", 1);
    if (close == std::string_view::npos) {
      // With no quote followed by a blank, the program runs to the last quote found, or to the end
      // when there is none; parameters stay empty.
      const size_t last = command.find('"', 1);
      program->assign(
          command.substr(1, last == std::string_view::npos ? std::string_view::npos : last - 1));
      return;
    }
    program->assign(command.substr(1, close - 1));
    // close + 2 skips the quote and the blank.
    parameters->assign(command.substr(close + 2));
    return;
  }
  const size_t blank = command.find(' ');
  // "x.exe -q -v" gives "x.exe" and "-q -v"; with no blank the whole command is the program and
  // parameters stay empty.
  program->assign(command.substr(0, blank));
  if (blank != std::string_view::npos) parameters->assign(command.substr(blank + 1));
}

bool ParseLegacyAlert(std::string_view text, bool is_import, AlertRecord* r, std::string* error) {
  std::string_view alert;
  std::string_view info;
  if (!ReadElementView(text, "alert", &alert) || !ReadElementView(alert, "alertinfo", &info)) {
    *error = "alertinfo";
    return false;
  }
  // A mismatch only sets the message; unless the name is missing the call still returns true, so
  // callers see success with a non-empty error.
  if (!ChecksumMatches(text)) *error = Message(msg::kFileChanged);

  std::string_view name;
  if (!ReadElementView(info, "name", &name)) {
    *error = "name";
    return false;
  }
  // Cuts the name to its first 98 characters.
  r->name.assign(name.substr(0, kLegacyNameLimit));
  r->encode_type = static_cast<std::uint16_t>(Number(info, "encode_type"));
  // Only the value 1 turns the notice on.
  r->fail_notice = Number(info, "fail_notice") == 1;
  r->protect = Number(info, "protect");
  r->send_limit = Number(info, "send_limit");
  r->duplicate_check = Number(info, "duplicate_check");

  r->tests = ReadConditionsBlock(info, &r->query_frequency);
  r->schedule = ReadSchedule(info, is_import, Now());

  std::string_view input;
  ReadElementView(info, "input_info", &input);
  const std::string source = Element(input, "source");
  const std::string data1 = Element(input, "source_data1");
  const std::string data2 = Element(input, "source_data2");
  // Type 3 is a file; any other type, including a missing input block, becomes a web page source.
  if (Number(input, "input_info_type") == kLegacyFileInput) {
    // Data 1 holds the command line that writes the file, data 2 the wait.
    std::string program, parameters;
    SplitProgramAndParameters(data1, &program, &parameters);
    // An empty wait means 5.
    const int wait = data2.empty() ? 5 : ReadInt(data2);
    FileSourceConfig file;
    file.path = source;
    file.app = program;
    file.param = parameters;
    file.wait = wait;
    r->information_source = PluginSlot{kFileSourceKey, WriteFileSourceConfig(file)};
  } else {
    // Type 1 marks a GET that came from an older file.
    UrlSourceConfig web;
    web.url = source;
    web.user = data1;
    web.password = data2;
    web.type = 1;
    r->information_source = PluginSlot{kWebPageSourceKey, WriteUrlSourceConfig(web)};
  }

  std::string_view message;
  ReadElementView(info, "message", &message);
  const std::string msg_file = Element(message, "msg_file");
  // A message file takes priority over the stored template.
  if (!msg_file.empty()) {
    FileSourceConfig file;
    file.path = msg_file;
    file.format = true;
    r->format = PluginSlot{kMessageFileKey, WriteFileSourceConfig(file)};
  } else {
    std::string tag = Element(message, "msg_tag");
    // The control characters 0x1E and 0x1F become '<' and '>' before the template is escaped into
    // the builder's configuration.
    for (char& c : tag) {
      if (c == '\x1e') c = '<';
      if (c == '\x1f') c = '>';
    }
    int repeat = Number(message, "msg_repeat");
    // A repeat above 100 becomes 0; lower values pass through unchanged.
    if (repeat > 100) repeat = 0;
    r->format = PluginSlot{kMessageBuilderKey, MessageBuilderConfiguration(tag, repeat)};
  }

  std::string_view delivery;
  ReadElementView(info, "delivery", &delivery);
  const int delivery_type = Number(delivery, "delivery_type");
  // A popup has an empty configuration; mail takes the destination as recipient, data 1 as
  // subject, data 2 as user and data 3 as password. Other delivery types leave the record's sender
  // unset.
  if (delivery_type == kLegacyPopupDelivery) {
    r->send = PluginSlot{kPopupSenderKey, ""};
  } else if (delivery_type == kLegacyMailDelivery) {
    r->send =
        PluginSlot{kMailSenderKey, MailSenderConfiguration(Element(delivery, "destination"),
                                                           Element(delivery, "destination_data1"),
                                                           Element(delivery, "destination_data2"),
                                                           Element(delivery, "destination_data3"))};
  }

  std::string_view script_delete;
  // Looked up in the whole text, not only in the alertinfo block.
  if (ReadElementView(text, "script_delete", &script_delete))
    r->script_delete = Unescape(script_delete);

  // An absent or empty id gets a new one, and an import always does.
  if (!ReadElement(alert, "id", &r->id) || r->id.empty() || is_import) r->id = NewId();
  return true;
}

}  // namespace vlm
