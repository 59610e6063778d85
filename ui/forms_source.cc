// The forms of the information sources: web page (with its advanced part),
// file and multi-level reader. The empty source has nothing to set.
#include <string>

#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "plugins/file_source.h"
#include "plugins/level_url_source.h"
#include "plugins/url_source.h"
#include "ui/html.h"
#include "ui/plugin_form_parts.h"

namespace vlm {
namespace {

// Upper bound of the file source's wait, in seconds (86400 is one day).
constexpr long kMaxWaitSeconds = 86400;

// As in RunFieldsOf, the run box is derived: it is on exactly when an application is stored.
FileDialogFields FileFieldsOf(const FileSourceConfig& config) {
  FileDialogFields fields;
  fields.path = config.path;
  fields.run = !config.app.empty();
  fields.app = config.app;
  fields.wait = config.wait;
  fields.param = config.param;
  fields.delete_file = config.delete_file;
  fields.format = config.format;
  return fields;
}

std::string RenderUrl(const std::string& configuration, const PluginFormContext&) {
  return UrlFormFields(configuration);
}

bool ReadUrl(const FormValues& fields, const PluginFormContext&, std::string* configuration,
             std::string* message) {
  return ReadUrlForm(fields, configuration, message);
}

std::string RenderFileSource(const std::string& configuration, const PluginFormContext&) {
  // false, so a new file source starts with the format flag off and the hint saying the file's
  // contents are the information gathered.
  return FileFormFields(configuration, false);
}

bool ReadFileSource(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                    std::string* message) {
  return ReadFileForm(fields, configuration, message);
}

std::string RenderLevels(const std::string& configuration, const PluginFormContext&) {
  // The stored configuration text goes straight into the text area without parsing; ReadLevels
  // does all the checking.
  return "<div class=\"plugin-form\">" +
         TextAreaField("level_text",
                       "Please specify the levelled web address information:", configuration, 14,
                       {.hint = "One <url_level> element per page, in order, each with its url "
                                "and, if needed, user, password, type, post_data and append."}) +
         "</div>";
}

bool ReadLevels(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                std::string* message) {
  const std::string text = TextAreaValue(fields, "level_text");
  std::string result;
  // CheckLevelUrlDialog fills result with either the accepted configuration or the refusal text.
  if (!CheckLevelUrlDialog(text, &result)) {
    *message = result;
    *configuration = text;
    return false;
  }
  *configuration = result;
  return true;
}

}  // namespace

// Shared by the web-page source and the post sender.
std::string UrlFormFields(const std::string& configuration) {
  UrlSourceConfig config;
  ReadUrlSourceConfig(configuration, &config);
  // Type 2 marks posting here: ReadUrlForm writes 2 for a checked post box and 0 otherwise.
  const bool post = config.type == 2;
  // Advanced opens when a login is stored or posting is on, so those settings stay in view.
  const bool advanced = !config.user.empty() || !config.password.empty() || post;
  return "<div class=\"plugin-form\">" +
         TextField("url_address", "Address", config.url,
                   {.hint = "The web page to read, for example https://example.com/news.",
                    .placeholder = "https://"}) +
         "<details" + (advanced ? " open" : "") + "><summary>Advanced</summary>" +
         TextField("url_user", "User name (optional)", config.user) +
         PasswordField("url_password", "Password (optional)", config.password) +
         CheckField("url_post", "Post the following data", post) +
         TextAreaField("url_post_data", "Data to post", config.post_data, 4) + "</details></div>";
}

bool ReadUrlForm(const FormValues& fields, std::string* configuration, std::string* message) {
  UrlDialogFields typed;
  typed.url = FieldValue(fields, "url_address");
  typed.user = FieldValue(fields, "url_user");
  typed.password = FieldValue(fields, "url_password");
  typed.post = FieldChecked(fields, "url_post");
  typed.post_data = TextAreaValue(fields, "url_post_data");
  // CheckUrlDialog writes the configuration itself on success; a non-zero return is a message id.
  if (const int refused = CheckUrlDialog(typed, configuration); refused != 0) {
    *message = Message(refused);
    // On refusal the typed values are written back, with the post box as type 2 or 0, so the form
    // reopens as the user left it.
    UrlSourceConfig as_typed{typed.url, typed.user, typed.password, typed.post ? 2 : 0,
                             typed.post_data};
    *configuration = WriteUrlSourceConfig(as_typed);
    return false;
  }
  return true;
}

// message_file only matters for an empty configuration, where it sets the format flag the new form
// starts with. A stored configuration's own format wins.
std::string FileFormFields(const std::string& configuration, bool message_file) {
  FileSourceConfig config;
  if (configuration.empty()) {
    config.format = message_file;
  } else {
    config = ReadFileSourceConfig(configuration);
  }
  const FileDialogFields fields = FileFieldsOf(config);
  std::string out = "<div class=\"plugin-form\"><p class=\"hint\">";
  out += config.format ? "Notification server will send the specified file  as the alert message."
                       : "The contents of the file are the information gathered.";
  out += "</p>";
  out += TextField("file_path", "File", config.path,
                   {.hint = "The full path. Variables such as ${HOME} are expanded."});
  out += CheckField("file_run", "Run the application/script specified before reading the file",
                    fields.run);
  out += "<fieldset class=\"indented\"><legend>Before reading</legend>" +
         TextField("file_app", "Application/script", config.app) +
         TextField("file_param", "Parameters:", config.param) +
         NumberField("file_wait", "Wait", config.wait, 0, kMaxWaitSeconds, "seconds") +
         "</fieldset>";
  out +=
      CheckField("file_delete", "Delete the file when it is no longer needed", config.delete_file);
  // The format is not editable here. It travels as "1" or "0", and ReadFileForm compares it
  // against "1".
  out += HiddenField("file_format", config.format ? "1" : "0");
  // A stored setting the dialog would ask about is asked about here too.
  const FileDialogCheck check = CheckFileDialog(fields);
  // As in RunFormFields, only a kAsk outcome shows the question beside the keep box.
  out +=
      KeepField("file_keep", check.outcome == FileDialogCheck::Outcome::kAsk ? check.message : "");
  return out + "</div>";
}

bool ReadFileForm(const FormValues& fields, std::string* configuration, std::string* message) {
  FileDialogFields typed;
  typed.path = FieldValue(fields, "file_path");
  typed.run = FieldChecked(fields, "file_run");
  typed.app = FieldValue(fields, "file_app");
  typed.param = FieldValue(fields, "file_param");
  typed.delete_file = FieldChecked(fields, "file_delete");
  // Any value other than "1", including a missing field, reads as false.
  typed.format = FieldValue(fields, "file_format") == "1";
  // Without the run box the wait is not used (the dialog stores 5).
  long wait = 5;
  // With the run box off, NumberValue is not called, so wait stays 5 and no message is written.
  // With it on, a value outside 0 to 86400 makes wait_ok false.
  const bool wait_ok =
      !typed.run || NumberValue(fields, "file_wait", "Wait", 0, kMaxWaitSeconds, &wait, message);
  typed.wait = static_cast<int>(wait);
  *configuration = WriteFileSourceConfig(
      {typed.path, typed.app, typed.param, typed.wait, typed.delete_file, typed.format});
  // The configuration was written before this return, so a bad wait still reopens the form with
  // the typed values.
  if (!wait_ok) return false;
  // The file_keep answer lets TakeDialogCheck accept a setting the check would ask about.
  return TakeDialogCheck(CheckFileDialog(typed), FieldChecked(fields, "file_keep"), configuration,
                         message);
}

// Shared by the run and file forms. With no question it is the bare unchecked box; with one, the
// escaped question and the box are wrapped in an alert block.
std::string KeepField(std::string_view name, const std::string& question) {
  const std::string box =
      CheckField(name, "Keep the setting even when the file or program cannot be found", false);
  if (question.empty()) return box;
  return "<div class=\"question\" role=\"alert\"><p>" + HtmlEscape(question) + "</p>" + box +
         "</div>";
}

// Pairs each source key with its title and its render and read functions.
std::vector<PluginForm> SourceForms() {
  return {
      {kWebPageSourceKey, "Internet Address Information", &RenderUrl, &ReadUrl},
      {kFileSourceKey, "File Information", &RenderFileSource, &ReadFileSource},
      {kLevelUrlSourceKey, "Advanced multi-web page reader", &RenderLevels, &ReadLevels},
  };
}

}  // namespace vlm
