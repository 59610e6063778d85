// The forms of the senders: e-mail (with its advanced part), SMS, run,
// open file, open web page and post.
#include <string>

#include "delivery/run_open_post.h"
#include "delivery/senders.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "ui/html.h"
#include "ui/plugin_form_parts.h"

namespace vlm {
namespace {

constexpr long kMaxSmsLimit = 65535;  // both limits are 16-bit

// ---- E-mail.

std::string RenderMail(const std::string& configuration, const PluginFormContext&) {
  // ReadMailConfig supplies the shown values, and each field name written here must match the name
  // ReadMail reads back.
  const MailConfig config = ReadMailConfig(configuration);
  // The Advanced section opens on its own when any of user, password, cc or bcc holds a value, so
  // a stored login or copy is not hidden. With all four empty it starts folded.
  const bool advanced =
      !config.user.empty() || !config.passwd.empty() || !config.cc.empty() || !config.bcc.empty();
  std::string out = "<div class=\"plugin-form\">" +
                    TextField("mail_to", "To", config.to,
                              {.hint = "One or more addresses, separated by \";\" or \",\"."}) +
                    TextField("mail_subject", "Subject", config.subj) +
                    CheckField("mail_html", "Send in html format", config.is_html) + "<details" +
                    (advanced ? " open" : "") + "><summary>Advanced</summary>" +
                    TextField("mail_user", "User name", config.user,
                              {.hint = "For mail servers that ask for a login."}) +
                    PasswordField("mail_password", "Password", config.passwd);
  // Copies are kept with the setting but nothing is sent to them, so they
  // are shown only when a setting has them (to be corrected or removed).
  for (const auto& [name, label, value] :
       {std::tuple{"mail_cc", "Cc (kept, not sent to)", &config.cc},
        std::tuple{"mail_bcc", "Bcc (kept, not sent to)", &config.bcc}}) {
    // An empty copy is still posted under its name as a hidden empty field, while a filled one
    // becomes an editable text field.
    out += value->empty() ? HiddenField(name, "") : TextField(name, label, *value);
  }
  // The SMTP value is not editable in this form. KeptField carries it through the page so that
  // ReadMail's KeptValue can put it back into typed.smtp.
  out += KeptField("mail_smtp", config.smtp);
  return out + "</details></div>";
}

// Rebuilds a MailConfig from the posted fields and leaves the checking and the writing of the
// configuration to MailDialogConfig.
bool ReadMail(const FormValues& fields, const PluginFormContext&, std::string* configuration,
              std::string* message) {
  MailConfig typed;
  typed.to = FieldValue(fields, "mail_to");
  typed.cc = FieldValue(fields, "mail_cc");
  typed.bcc = FieldValue(fields, "mail_bcc");
  typed.subj = FieldValue(fields, "mail_subject");
  typed.user = FieldValue(fields, "mail_user");
  typed.passwd = FieldValue(fields, "mail_password");
  KeptValue(fields, "mail_smtp", &typed.smtp);
  typed.is_html = FieldChecked(fields, "mail_html");
  // When MailDialogConfig refuses, the configuration is overwritten with what was typed, so the
  // re-rendered form shows the user's input to correct. The message is left as MailDialogConfig
  // set it.
  if (!MailDialogConfig(typed, configuration, message)) {
    *configuration = WriteMailConfig(typed);
    return false;
  }
  // On success the configuration is whatever MailDialogConfig wrote.
  return true;
}

// ---- SMS.

std::string CarrierList(const PluginFormContext& context) {
  // With a host, the carriers are loaded from its base folder. Without one, the built-in list held
  // in the kCarrierList message is parsed instead.
  const std::vector<Carrier> carriers = context.host != nullptr
                                            ? LoadCarrierList(context.host->folders.base)
                                            : ParseCarrierList(Message(kCarrierList));
  // This id must match the .list = "sms-carriers" of the gateway field in RenderSms, which is how
  // the browser offers these entries as suggestions.
  std::string out = "<datalist id=\"sms-carriers\">";
  for (const Carrier& carrier : carriers) {
    // The gateway and the name are escaped because they are placed inside an attribute value and
    // an element.
    out += "<option value=\"" + HtmlEscape(carrier.gateway) + "\">" + HtmlEscape(carrier.name) +
           "</option>";
  }
  return out + "</datalist>";
}

std::string RenderSms(const std::string& configuration, const PluginFormContext& context) {
  SmsConfig config;
  ReadSmsConfig(configuration, &config);  // an invalid phone is shown to be corrected
  return "<div class=\"plugin-form\">" +
         TextField("sms_phone", "Phone number", config.phone,
                   {.hint = "With its area code, digits only."}) +
         TextField("sms_gateway", "Carrier's SMS gateway", config.gateway,
                   {.hint = "Type it, or pick your carrier from the suggestions.",
                    .placeholder = Message(kSmsPickCarrier),
                    .list = "sms-carriers"}) +
         CarrierList(context) + TextField("sms_user", "User name (optional)", config.user) +
         PasswordField("sms_password", "Password (optional)", config.password) +
         NumberField("sms_max_char", "Characters per message", config.max_char, 0, kMaxSmsLimit) +
         NumberField("sms_max_sms", "Messages per alert", config.max_sms, 0, kMaxSmsLimit) +
         "</div>";
}

// Reads the text fields, then the two counts, then lets SmsDialogConfig check everything and write
// the configuration.
bool ReadSms(const FormValues& fields, const PluginFormContext&, std::string* configuration,
             std::string* message) {
  SmsConfig typed;
  typed.phone = FieldValue(fields, "sms_phone");
  typed.gateway = FieldValue(fields, "sms_gateway");
  typed.user = FieldValue(fields, "sms_user");
  typed.password = FieldValue(fields, "sms_password");
  *configuration = WriteSmsConfig(typed);
  // The configuration was already written from the text fields, so a count that fails to read
  // still returns the typed phone, gateway and login for re-display. The counts are left at
  // SmsConfig's own values.
  long max_char = 0;
  long max_sms = 0;
  // NumberValue checks the range 0 to kMaxSmsLimit and writes a message naming the field. The ||
  // stops at the first failure, so with max_char "70000" only that field is reported and
  // sms_max_sms is not read.
  if (!NumberValue(fields, "sms_max_char", "Characters per message", 0, kMaxSmsLimit, &max_char,
                   message) ||
      !NumberValue(fields, "sms_max_sms", "Messages per alert", 0, kMaxSmsLimit, &max_sms,
                   message)) {
    return false;
  }
  // Both values were range-checked, so the narrowing keeps them intact; for example, 160 stays
  // 160.
  typed.max_char = static_cast<std::uint16_t>(max_char);
  typed.max_sms = static_cast<std::uint16_t>(max_sms);
  // As with e-mail, a refusal rewrites the configuration from the typed values, which now include
  // the counts.
  if (!SmsDialogConfig(typed, configuration, message)) {
    *configuration = WriteSmsConfig(typed);
    return false;
  }
  return true;
}

// ---- Run (also the run test's form).

RunDialogFields RunFieldsOf(const RunConfig& config) {
  // The save flag is derived rather than stored: it is on exactly when a save_into path is kept.
  // The braced values follow the order of RunDialogFields' members.
  return {config.application, config.parameters, !config.save_into.empty(),
          config.save_into,   config.clean_up,   config.is_foreground};
}

std::string RenderRun(const std::string& configuration, const PluginFormContext&) {
  // The run sender and the run test share RunFormFields and ReadRunForm, so a change there alters
  // both forms.
  return RunFormFields(configuration);
}

bool ReadRun(const FormValues& fields, const PluginFormContext&, std::string* configuration,
             std::string* message) {
  return ReadRunForm(fields, configuration, message);
}

// ---- Open file and open web page.

std::string OpenFields(const std::string& configuration, const char* label, const char* hint) {
  // Shared by the open-file and open-web forms, which differ only in label, hint and check.
  const OpenConfig config = ReadOpenConfig(configuration);
  // The new-window flag is not offered for editing. It travels as a hidden "1" or "0", so a save
  // keeps it.
  return "<div class=\"plugin-form\">" +
         TextField("open_path", label, config.file_path, {.hint = hint}) +
         HiddenField("open_new_window", config.is_new_window ? "1" : "0") + "</div>";
}

// The caller picks the check: CheckOpenDialog for files, CheckOpenWebDialog for web pages. The
// configuration is written from the typed values before checking, and TakeDialogCheck gets false
// as the keep answer because this form has no keep box.
bool ReadOpen(const FormValues& fields, SenderDialogCheck (*check)(const OpenDialogFields&),
              std::string* configuration, std::string* message) {
  OpenDialogFields typed;
  typed.file_path = FieldValue(fields, "open_path");
  typed.is_new_window = FieldChecked(fields, "open_new_window");
  *configuration = WriteOpenConfig({typed.file_path, typed.is_new_window});
  return TakeDialogCheck(check(typed), false, configuration, message);
}

std::string RenderOpenFile(const std::string& configuration, const PluginFormContext&) {
  return OpenFields(configuration, "File",
                    "The file to open with its associated program, as a full path.");
}

bool ReadOpenFile(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                  std::string* message) {
  return ReadOpen(fields, &CheckOpenDialog, configuration, message);
}

std::string RenderOpenWeb(const std::string& configuration, const PluginFormContext&) {
  return OpenFields(configuration, "Web address",
                    "The page to open in the browser, for example https://example.com.");
}

bool ReadOpenWeb(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                 std::string* message) {
  return ReadOpen(fields, &CheckOpenWebDialog, configuration, message);
}

// ---- Post: the web-page source's form, unchanged.

std::string RenderPost(const std::string& configuration, const PluginFormContext&) {
  // The post sender reuses the web-page source's form, so its fields and checks are those of
  // UrlFormFields and ReadUrlForm.
  return UrlFormFields(configuration);
}

bool ReadPost(const FormValues& fields, const PluginFormContext&, std::string* configuration,
              std::string* message) {
  return ReadUrlForm(fields, configuration, message);
}

}  // namespace

// Builds the run form from a stored configuration; both the run sender and the run test use it.
std::string RunFormFields(const std::string& configuration) {
  const RunConfig config = ReadRunConfig(configuration);
  // The derived fields supply the save box's state and are what CheckRunDialog is asked about.
  const RunDialogFields fields = RunFieldsOf(config);
  // The data-file fieldset is always shown; ReadRunForm drops its values when the save box is
  // unchecked.
  std::string out =
      "<div class=\"plugin-form\">" +
      TextField("run_application", "Application/script", config.application,
                {.hint = "A program or script, as a full path or a name found on PATH. "
                         "Variables such as ${HOME} are expanded."}) +
      TextField("run_parameters", "Parameters", config.parameters) +
      CheckField("run_save", "Save the data into a file first", fields.save) +
      "<fieldset class=\"indented\"><legend>Data file</legend>" +
      TextField("run_save_into", "File", config.save_into) +
      CheckField("run_clean_up", "Delete the file when the notification is deleted",
                 config.clean_up) +
      "</fieldset>" +
      CheckField("run_foreground", "Show the program's window", config.is_foreground);
  // A stored setting the dialog would ask about is asked about here too.
  const SenderDialogCheck check = CheckRunDialog(fields);
  // Only a kAsk outcome puts the check's question beside the keep box; otherwise KeepField renders
  // the bare unchecked box.
  out +=
      KeepField("run_keep", check.outcome == SenderDialogCheck::Outcome::kAsk ? check.message : "");
  return out + "</div>";
}

// Reads the run form, writes the configuration, then lets the dialog's check and the user's keep
// answer decide.
bool ReadRunForm(const FormValues& fields, std::string* configuration, std::string* message) {
  RunDialogFields typed;
  typed.application = FieldValue(fields, "run_application");
  typed.parameters = FieldValue(fields, "run_parameters");
  // The save box itself is not stored. RunFieldsOf re-derives it from a non-empty path, so
  // checking save with an empty path comes back unchecked, and unchecking it with path "/tmp/x"
  // and clean-up on stores an empty path and false.
  typed.save = FieldChecked(fields, "run_save");
  typed.save_into = FieldValue(fields, "run_save_into");
  typed.clean_up = FieldChecked(fields, "run_clean_up");
  typed.is_foreground = FieldChecked(fields, "run_foreground");
  *configuration = WriteRunConfig({typed.application, typed.parameters,
                                   typed.save ? typed.save_into : std::string(),
                                   typed.save && typed.clean_up, typed.is_foreground});
  // run_keep is the box shown with the question from RunFormFields; its state lets TakeDialogCheck
  // accept a setting the check would otherwise ask about.
  return TakeDialogCheck(CheckRunDialog(typed), FieldChecked(fields, "run_keep"), configuration,
                         message);
}

// Pairs each sender key with its title, a render function that turns a stored configuration into
// HTML, and a read function that turns posted fields back into a configuration.
std::vector<PluginForm> SendForms() {
  return {
      {kMailSenderKey, "Email", &RenderMail, &ReadMail},
      {kSmsSenderKey, "Text Message (SMS)", &RenderSms, &ReadSms},
      {kSendRunKey, "Run application/script", &RenderRun, &ReadRun},
      {kSendOpenKey, "Open File", &RenderOpenFile, &ReadOpenFile},
      {kSendOpenWebKey, "Open Web Page", &RenderOpenWeb, &ReadOpenWeb},
      {kSendPostKey, "Internet Address Information", &RenderPost, &ReadPost},
  };
}

}  // namespace vlm
