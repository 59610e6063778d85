// The built-in notification templates and how they are filled: the
// e-mail notification (older layout), the calendar reminder (older layout)
// and the service notifications.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

// ---- E-mail notification ----
// Placeholders TEMPLATE_ID (the time stamp, which becomes the id),
// TEMPATE_OUTFILE, TEMPATE_QUIB (the command line) and TEMPATE_MAIL_MESSAGE
// (the message template), replaced as plain text; the checksum is made over
// the filled text.
std::string MailTemplateText(std::string_view time_stamp, std::string_view output_file,
                             std::string_view command, std::string_view message_template);

// ---- Calendar reminder ----
// A file source that reads `text_file` (no program), the message builder
// sending all of it, the pop-up sender. `name` has its angle brackets left
// out here; the caller sets the record's name afterwards.
std::string ReminderTemplateText(std::string_view id, std::string_view name,
                                 std::string_view text_file);

// ---- Service notifications ----
inline constexpr int kFirstServiceKind = 1;
inline constexpr int kLastServiceKind = 6;
// "Joke Alert" ... "Quote Alert"; empty for an unknown kind.
std::string ServiceName(int kind);
// "joke", "history", "recipe", "proverb", "cookie", "quote".
std::string ServiceWord(int kind);
// "<base>/getsrvc/getit.aspx", with one slash between them.
std::string ServiceAddress(std::string_view service_url);
// A notification that posts "what=<word>" to the address daily, passes when
// GetitStatus is SUCCESS and shows GetitOut in a pop-up.
std::string ServiceTemplateText(std::string_view id, int kind, std::string_view address);

}  // namespace vlm
