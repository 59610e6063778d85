// The older alert-file layout (root "alert" with an "alertinfo" block),
// still used by built-in templates, and its conversion into plug-in slots.
#pragma once

#include <string>
#include <string_view>

#include "engine/alert_record.h"

namespace vlm {

// Reads an older-layout text into `record` (a fresh record). Fails with
// "name" when the alert has no name. A checksum that is missing or does not
// match sets `error` to "File changed!" but the reading goes on.
bool ParseLegacyAlert(std::string_view text, bool is_import, AlertRecord* record,
                      std::string* error);

// The configuration strings of the formatter and sender the conversion
// builds, in each plug-in's own key order.
std::string MessageBuilderConfiguration(std::string_view templ, int repeat);
std::string MailSenderConfiguration(std::string_view to, std::string_view subject,
                                    std::string_view user, std::string_view password);

// Splits a stored command line into program and parameters: a quoted
// program ends at its closing quote followed by a blank, an unquoted one at
// the first blank.
void SplitProgramAndParameters(std::string_view command, std::string* program,
                               std::string* parameters);

}  // namespace vlm
