// The forms of the formatters: message builder, message file, advanced
// formatting, XSL formatting and what changed.
#include <algorithm>
#include <climits>
#include <string>

#include "content/formatters.h"
#include "history/change_message.h"
#include "plugins/builtin_keys.h"
#include "ui/plugin_form_parts.h"

namespace vlm {
namespace {

// The radio choice comes only from the stored template. A non-empty tag selects "Format", so an
// empty configuration opens on "Send all". Times shows the stored repeat count, or 2 while
// repeating is off, so ticking the box later starts from 2.
std::string RenderMessage(const std::string& configuration, const PluginFormContext&) {
  const MessageBuilderConfig config = ReadMessageBuilderConfig(configuration);
  const bool format = !config.tag.empty();
  return "<div class=\"plugin-form\">" +
         RadioField("msg_mode", "all", "Send all of the data gathered", !format) +
         RadioField("msg_mode", "format", "Format the data before sending", format) +
         "<fieldset class=\"indented\"><legend>Format</legend>" +
         TextAreaField("msg_template", "Message template", config.tag, 8,
                       {.hint = "Any tag will be replaced with its contents, the rest will be as "
                                "is. <price> takes the text between <price> and </price>; "
                                "<From: =.> the text between \"From: \" and the next \".\"."}) +
         CheckField("msg_repeat", "Repeat the above pattern", config.repeat > 0) +
         NumberField("msg_times", "Times", config.repeat > 0 ? config.repeat : 2, 0, kMaxRepeat) +
         "</fieldset></div>";
}

// CheckMessageDialog both validates the typed fields and writes the configuration text. Its output
// replaces the provisional configuration only when it accepts the fields.
bool ReadMessage(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                 std::string* message) {
  MessageDialogFields typed;
  typed.format = FieldValue(fields, "msg_mode") == "format";
  typed.tag = TextAreaValue(fields, "msg_template");
  typed.repeat = FieldChecked(fields, "msg_repeat");
  *configuration = WriteMessageBuilderConfig({typed.tag, 0});
  // The provisional configuration above keeps the typed template with repeat 0, so a refusal still
  // hands the template back to the form. Times is read only when both "Format" and "Repeat" are
  // chosen; otherwise typed.times keeps its default.
  if (typed.format && typed.repeat) {
    // Larger counts are capped by the dialog's check.
    long times = 0;
    // NumberValue writes its own message when the text is not a number in range. The INT_MAX bound
    // keeps the cast below lossless.
    if (!NumberValue(fields, "msg_times", "Times", 0, INT_MAX, &times, message)) return false;
    typed.times = static_cast<int>(times);
  }
  std::string result;
  // On refusal the checker's text becomes the message, and the configuration stays the provisional
  // one written before.
  if (!CheckMessageDialog(typed, &result)) {
    *message = result;
    return false;
  }
  *configuration = result;
  return true;
}

std::string RenderMessageFile(const std::string& configuration, const PluginFormContext&) {
  return FileFormFields(configuration, true);
}

// The whole read goes to ReadFileForm, which sets both the configuration and the message.
bool ReadMessageFile(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                     std::string* message) {
  return ReadFileForm(fields, configuration, message);
}

// The advanced and XSL forms are one text each, checked as a whole.
using TextCheck = bool (*)(std::string_view, std::string*);

// This is the shared reader for the one-text forms; the check both validates and normalises. On
// refusal the raw typed text goes back as the configuration, so the page shows the user's input
// again beside the message. On success the checker's output is stored instead of the typed text.
bool ReadText(const FormValues& fields, const char* name, TextCheck check,
              std::string* configuration, std::string* message) {
  const std::string text = TextAreaValue(fields, name);
  std::string result;
  if (!check(text, &result)) {
    *message = result;
    *configuration = text;
    return false;
  }
  *configuration = result;
  return true;
}

// The stored configuration is shown verbatim as the text to edit.
std::string RenderAdvanced(const std::string& configuration, const PluginFormContext&) {
  return "<div class=\"plugin-form\">" +
         TextAreaField("adv_text", "Specify the formatting information:", configuration, 16,
                       {.hint = "One or more <format_group> elements with their extraction "
                                "rules."}) +
         "</div>";
}

bool ReadAdvanced(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                  std::string* message) {
  return ReadText(fields, "adv_text", &CheckAdvancedFormatDialog, configuration, message);
}

std::string RenderXsl(const std::string& configuration, const PluginFormContext&) {
  return "<div class=\"plugin-form\">" +
         TextAreaField("xsl_text", "Please enter the XSL document:", configuration, 16,
                       {.hint = "An XSLT 1.0 stylesheet; the gathered data is the XML document "
                                "it transforms."}) +
         "</div>";
}

bool ReadXsl(const FormValues& fields, const PluginFormContext&, std::string* configuration,
             std::string* message) {
  return ReadText(fields, "xsl_text", &CheckXslDialog, configuration, message);
}

// The placeholder follows the stored mode, so an empty template shows the text or HTML default
// greyed.
std::string RenderChange(const std::string& configuration, const PluginFormContext&) {
  const ChangeFormatConfig config = ReadChangeFormatConfig(configuration);
  return "<div class=\"plugin-form\">" +
         RadioField("chg_mode", "text", "Plain text", !config.html) +
         RadioField("chg_mode", "html", "HTML (for e-mail)", config.html) +
         CheckField("chg_strip", "Compare the text without its markup", config.strip_markup) +
         TextAreaField("chg_template", "Message template", config.text_template, 8,
                       {.hint = "Empty: the mode's default, shown greyed. {{name}}, {{time}}, "
                                "{{address}}, {{added}}, {{removed}} and {{changes}} (the "
                                "removed and added lines) are filled in.",
                        .placeholder = DefaultChangeTemplate(config.html)}) +
         "</div>";
}

bool ReadChange(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                std::string* message) {
  ChangeFormatConfig config;
  config.html = FieldValue(fields, "chg_mode") == "html";
  config.strip_markup = FieldChecked(fields, "chg_strip");
  config.text_template = TextAreaValue(fields, "chg_template");
  *configuration = WriteChangeFormatConfig(config);
  return CheckChangeFormatConfig(config, message);
}

}  // namespace

// Each entry pairs a formatter key with its title and its render and read functions.
std::vector<PluginForm> FormatForms() {
  return {
      {kMessageBuilderKey, "Message Properties", &RenderMessage, &ReadMessage},
      {kMessageFileKey, "File Information", &RenderMessageFile, &ReadMessageFile},
      {kAdvancedFormatKey, "Advanced Formatting", &RenderAdvanced, &ReadAdvanced},
      {kXslFormatKey, "XSLT Formatting", &RenderXsl, &ReadXsl},
      {kChangeFormatKey, "What Changed", &RenderChange, &ReadChange},
  };
}

}  // namespace vlm
