/*
 * Fills the built-in notification templates into notification text. The e-mail and reminder
 * templates are older-layout text whose placeholders are replaced as plain text. CloseLegacy then
 * closes that text, appending the pop-up delivery and a checksum, so every replacement must happen
 * before closing. Service notifications are instead built as an AlertRecord holding placeholder
 * values, written out by AlertText and then filled. Their name and post data come from the kind
 * through ServiceName and ServiceWord.
 */
#include "ui/templates.h"

#include "engine/alert_file.h"
#include "engine/legacy_alert.h"
#include "platform/crc16.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "plugins/url_source.h"
#include "ui/setup_messages.h"

namespace vlm {
namespace {

// The older layout's pop-up delivery and file input.
constexpr char kLegacyPopup[] =
    "<delivery><delivery_type>8</delivery_type><destination></destination>"
    "<destination_data1></destination_data1><destination_data2></destination_data2>"
    "<destination_data3></destination_data3></delivery>\r\n";

constexpr char kMailTemplate[] =
    "<alert>\r\n"
    "<id>TEMPLATE_ID</id><subid>0</subid>\r\n"
    "<alertinfo>\r\n"
    "<encode_type>1</encode_type><fail_notice>0</fail_notice>\r\n"
    "<name>Email alert</name><protect>15</protect>"
    "<send_limit>0</send_limit><duplicate_check>0</duplicate_check>\r\n"
    "<input_info><input_info_type>3</input_info_type><source>TEMPATE_OUTFILE</source>"
    "<source_data1>TEMPATE_QUIB</source_data1><source_data2>60</source_data2>"
    "<source_data3>del</source_data3></input_info>\r\n"
    "<conditions><query_frequency>10</query_frequency>\r\n"
    "<test><test_type>32</test_type><test_tag>#--count--#</test_tag><test_value>0</test_value>"
    "<test_not>0</test_not></test>\r\n"
    "<test><test_type>4</test_type><test_tag></test_tag><test_value></test_value>"
    "<test_not>0</test_not></test>\r\n"
    "</conditions>\r\n"
    "<condition_app></condition_app>\r\n"
    "<schedule><schedule_type>4</schedule_type><show_type>4</show_type><interval>1</interval>"
    "<relative_interval>0</relative_interval><frequency>0</frequency>"
    "<recur_amount>-1</recur_amount><start>09/14/2002 08:00:00</start>"
    "<end>09/06/2032 20:00:00</end></schedule>\r\n"
    "<message><msg_tag>TEMPATE_MAIL_MESSAGE</msg_tag><msg_repeat>5</msg_repeat>"
    "<msg_file></msg_file></message>\r\n";

constexpr char kReminderTemplate[] =
    "<alert>\r\n"
    "<id>TEMPLATE_ID</id><subid>0</subid>\r\n"
    "<alertinfo>\r\n"
    "<encode_type>1</encode_type><fail_notice>0</fail_notice>\r\n"
    "<name>TEMPLATE_NAME</name><protect>7</protect>\r\n"
    "<input_info><input_info_type>3</input_info_type><source>TEMPLATE_OUT</source>"
    "<source_data1>TEMPLATE_APP</source_data1><source_data2>5</source_data2>"
    "<source_data3></source_data3></input_info>\r\n"
    "<message><msg_tag></msg_tag><msg_repeat>0</msg_repeat><msg_file></msg_file></message>\r\n";

// Closes an older-layout text and adds its checksum.
std::string CloseLegacy(std::string text) {
  // The delivery and closing tags are added before the checksum, so they are covered by it.
  text += kLegacyPopup;
  text += "</alertinfo>\r\n</alert>";
  // The CRC-16/ARC runs from the first "<alert>" to the end of the closed text, so anything before
  // that tag is left out of it.
  const unsigned crc = Crc16Arc(text.substr(text.find("<alert>")));
  // The checksum is written in decimal after the closed alert, on its own line.
  return text + StrPrintf("\r\n<infovalue>%u</infovalue>\r\n", crc);
}

std::string WithoutAngles(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Dropping the brackets keeps a user-typed name from opening or closing a tag in the template;
    // for example, "a<b>" becomes "ab".
    if (c != '<' && c != '>') out += c;
  }
  return out;
}

// Indexed by kind minus kFirstServiceKind, so the order must match kinds 1 to 6 and the messages
// that follow kServiceJoke.
constexpr const char* kServiceWords[] = {"joke", "history", "recipe", "proverb", "cookie", "quote"};

}  // namespace

std::string MailTemplateText(std::string_view time_stamp, std::string_view output_file,
                             std::string_view command, std::string_view message_template) {
  std::string text = kMailTemplate;
  // The time stamp becomes the id. The other placeholders use the TEMPATE_ spelling, so this
  // replacement cannot touch them.
  ReplaceAll(&text, "TEMPLATE_ID", time_stamp);
  ReplaceAll(&text, "TEMPATE_OUTFILE", output_file);
  ReplaceAll(&text, "TEMPATE_QUIB", command);
  ReplaceAll(&text, "TEMPATE_MAIL_MESSAGE", message_template);
  return CloseLegacy(std::move(text));
}

std::string ReminderTemplateText(std::string_view id, std::string_view name,
                                 std::string_view text_file) {
  std::string text = kReminderTemplate;
  ReplaceAll(&text, "TEMPLATE_ID", id);
  ReplaceAll(&text, "TEMPLATE_NAME", WithoutAngles(name));
  ReplaceAll(&text, "TEMPLATE_OUT", text_file);
  // TEMPLATE_APP is cleared, so the file source runs no program and only reads the text file.
  ReplaceAll(&text, "TEMPLATE_APP", "");
  return CloseLegacy(std::move(text));
}

std::string ServiceName(int kind) {
  if (kind < kFirstServiceKind || kind > kLastServiceKind) return "";
  // Kind 3, for example, gives message kServiceJoke + 2, the third name in order. Kinds outside 1
  // to 6 give an empty name.
  return Message(msg::kServiceJoke + kind - kFirstServiceKind);
}

std::string ServiceWord(int kind) {
  if (kind < kFirstServiceKind || kind > kLastServiceKind) return "";
  // Kind 3, for example, gives "recipe".
  return kServiceWords[kind - kFirstServiceKind];
}

std::string ServiceAddress(std::string_view service_url) {
  std::string address(service_url);
  // A base of "svc" or "svc/" gives "svc/getsrvc/getit.aspx"; an empty base gives
  // "/getsrvc/getit.aspx".
  if (address.empty() || address.back() != '/') address += '/';
  return address + "getsrvc/getit.aspx";
}

std::string ServiceTemplateText(std::string_view id, int kind, std::string_view address) {
  AlertRecord r;
  r.id = "TEMPLATE_ID";
  r.name = "TEMPLATE_NAME";
  UrlSourceConfig source;
  source.url = "TEMPLATE_OUT";
  source.type = 2;
  source.post_data = "TEMPLATE_DATA";
  r.information_source = {kWebPageSourceKey, WriteUrlSourceConfig(source)};
  // The notification passes only when the GetitStatus tag equals SUCCESS.
  r.tests.push_back({8, "GetitStatus", "SUCCESS", "", false});
  r.format = {kMessageBuilderKey, MessageBuilderConfiguration("<GetitOut>", 0)};
  r.send = {kPopupSenderKey, ""};
  r.fail_notice_config = {kNoneSenderKey, ""};
  r.encode_type = 1;
  // Once a day at nine, from today on.
  r.schedule.start = StartOfDay(Now()) + 9 * 3600 * kTicksPerSecond;
  // The schedule ends 3650 days after its start.
  r.schedule.end = r.schedule.start + 3650 * kTicksPerDay;
  std::string text = AlertText(r, false);
  // The pop-up is the service's own delivery, not the default one.
  const size_t close = text.rfind("</alert_config>");
  text.insert(close, "\t\t<nodefault>1</nodefault>\r\n");
  // Placeholders are replaced only after AlertText has written the record, so the real values are
  // inserted as plain text into the written output.
  ReplaceAll(&text, "TEMPLATE_ID", id);
  ReplaceAll(&text, "TEMPLATE_NAME", ServiceName(kind));
  ReplaceAll(&text, "TEMPLATE_OUT", address);
  // The post data is "what=" and the kind's word; for example, kind 1 gives "what=joke".
  ReplaceAll(&text, "TEMPLATE_DATA", "what=" + ServiceWord(kind));
  return text;
}

}  // namespace vlm
