// Forms that more than one plug-in uses: the web-page source's (also the
// post sender's), the file source's (also the message file's) and the run
// sender's (also the run test's). Each area file builds its PluginForm
// entries from these.
#pragma once

#include <string>

#include "ui/form_fields.h"
#include "ui/plugin_forms.h"

namespace vlm {

std::string UrlFormFields(const std::string& configuration);
bool ReadUrlForm(const FormValues& fields, std::string* configuration, std::string* message);

// `message_file`: the wording of the message-file formatter, whose new
// configurations carry format = 1.
std::string FileFormFields(const std::string& configuration, bool message_file);
bool ReadFileForm(const FormValues& fields, std::string* configuration, std::string* message);

std::string RunFormFields(const std::string& configuration);
bool ReadRunForm(const FormValues& fields, std::string* configuration, std::string* message);

// A dialog check that may ask "keep this setting anyway?" (the outcome
// kAsk) is answered by a box the form always offers, since the page that
// shows the refusal may show the form again from the stored setting. When
// the stored setting itself would be asked about (`question` not empty), the
// question is shown with the box. Refused, `configuration` holds what was
// typed so the form can show it again.
std::string KeepField(std::string_view name, const std::string& question);

template <typename Check>
bool TakeDialogCheck(const Check& check, bool keep, std::string* configuration,
                     std::string* message) {
  using Outcome = typename Check::Outcome;
  if (check.outcome == Outcome::kAccept || (check.outcome == Outcome::kAsk && keep)) {
    *configuration = check.configuration;
    return true;
  }
  *message = check.message;
  if (check.outcome == Outcome::kAsk) *configuration = check.configuration;
  return false;
}

}  // namespace vlm
