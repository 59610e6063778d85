/*
 * Builds the settings sheet: five pages (Default Delivery, Logs, Email, Notifications,
 * Preferences), each a `SettingsPage` entry in `kPages` with three functions: one reads the stored
 * values as form fields, one renders fields from such values, and one checks and writes a post.
 * `MakeSettingsPages` returns the request handlers. `show` renders a page from its stored values,
 * and `save` copies the posted parameters into a `FormValues`, takes a mutex shared by all pages,
 * and calls the page's save. A refused save re-renders the sheet from whatever the save left in
 * the fields, with its message; a successful one redirects to the page with `?saved=1`. The Logs
 * and Email saves also push the new values into the built-in plug-ins' context through
 * `UpdateBuiltinContext`, which swaps in a changed copy under its own lock.
 */
#include "ui/settings_pages.h"

#include <functional>
#include <memory>
#include <mutex>

#include "builtin/builtin_context.h"
#include "delivery/desktop_notify.h"
#include "delivery/senders.h"
#include "engine/alert_file.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "settings/settings_store.h"
#include "ui/api_gate.h"
#include "ui/api_messages.h"
#include "ui/html.h"
#include "ui/list_messages.h"
#include "ui/page_messages.h"
#include "ui/plugin_forms.h"
#include "ui/web_server.h"

namespace vlm {
namespace {

// Length limit `CheckEmail` applies to every Email page text except the relay address.
constexpr int kMaxSettingText = 259;  // the registry's text values
// Longest relay address `CheckEmail` accepts.
constexpr int kMaxRelayUrl = 2000;
// Upper bound for the Logs page's gathered-data size; it is also formatted into the refusal
// message.
constexpr int kMaxLogData = 1'000'000;
// What the Default Delivery page shows its plug-in's form with; never a
// posted field of its own.
constexpr char kShownConfiguration[] = "\x01shown-configuration";

// One value stored under `name`. An absent field and a field posted empty both give empty text, so
// callers cannot tell them apart.
std::string Field(const FormValues& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

// Only presence counts, not the value. An unticked checkbox posts nothing, so any posted value,
// even "0", reads as ticked.
bool Checked(const FormValues& fields, const char* name) { return fields.count(name) > 0; }

// Erasing first leaves exactly one value under `name`, replacing every value that was posted for
// it.
void Put(FormValues* fields, const char* name, std::string value) {
  fields->erase(name);
  fields->emplace(name, std::move(value));
}

// Only spaces and tabs are trimmed; line breaks stay and make `ReadWhole` refuse the text.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole number as typed: blanks around it, digits only.
bool ReadWhole(std::string_view text, int low, int high, int* out) {
  // Blanks are trimmed here, so " 42 " reads as 42. `ValidMailServer` compares lengths beforehand
  // to refuse such blanks in a port.
  text = TrimBlanks(text);
  // At most nine digits: 999999999 is the largest value, and it fits in an int, so `value * 10`
  // cannot overflow. Empty text, or text that is only blanks, is refused.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (const char c : text) {
    // Signs and separators are refused, so "-1", "+5" and "1,000" all fail before the range check.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Both bounds are inclusive. With 1..1000, "1000" passes and "0" fails.
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// Bytes below 0x20 (tab, CR and LF among them) and DEL count. Bytes from 0x80 up pass, so UTF-8
// text is accepted.
bool HasControlCharacters(std::string_view text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// "host", "host:port" or "[v6]:port", as the mail delivery splits it.
bool ValidMailServer(std::string_view server) {
  // Without a port part, the whole text is the host and `port` stays empty, which the final check
  // accepts.
  std::string_view host = server;
  std::string_view port;
  // A bracketed host: "[::1]:25" gives host "::1" and port "25".
  if (!server.empty() && server.front() == '[') {
    const size_t close = server.find(']');
    // "[::1" with no closing bracket is refused.
    if (close == std::string_view::npos) return false;
    host = server.substr(1, close - 1);
    // After ']' there must be nothing or ":port". "[::1]x" is refused, and so is "[::1]:" because
    // its port is empty.
    const std::string_view rest = server.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    // A bracketed host may hold only hex digits, colons and dots. "[]" is refused as empty.
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos) {
      return false;
    }
  } else {
    // The first colon splits. "a:b:c" gives port "b:c", which `ReadWhole` then refuses.
    const size_t colon = server.find(':');
    if (colon != std::string_view::npos) {
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
      if (port.empty()) return false;
    }
    // ":25" is refused because its host is empty.
    if (host.empty()) return false;
    // An unbracketed host may hold only ASCII letters, digits, '.', '-' and '_'. Spaces and
    // non-ASCII names are refused.
    for (const char c : host) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
      if (!ok) return false;
    }
  }
  int number = 0;
  // The length comparison refuses blanks around the port, which `ReadWhole` would otherwise trim
  // away. "smtp.example.org:587" passes with 587 in 1..65535, while "host: 25" and "host:0" fail.
  return port.empty() ||
         (port.size() == TrimBlanks(port).size() && ReadWhole(port, 1, 65535, &number));
}

bool IsWebAddress(std::string_view text) {
  const std::string lower = LowerAscii(text.substr(0, 8));
  return (lower.rfind("http://", 0) == 0 && text.size() > 7) ||
         (lower.rfind("https://", 0) == 0 && text.size() > 8);
}

// Built-in plug-ins read their context at each call, so a new one takes
// over from the next call on. One change at a time: two pages saved at once
// must not undo each other's change.
void UpdateBuiltinContext(const std::function<void(BuiltinContext&)>& change) {
  // One static mutex for the whole process, shared by every page that changes the context.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  // The change is applied to a copy of the current context, and the copy then replaces the context
  // as a whole. Members the change does not touch keep their current values.
  auto context = std::make_shared<BuiltinContext>(*GetBuiltinContext());
  change(*context);
  SetBuiltinContext(std::move(context));
}

// Pieces of the forms. Names double as the registry's value names where
// there is one; ids are "set-<name>".
std::string Hint(std::string_view text) {
  // Empty text gives no paragraph at all.
  return text.empty() ? std::string() : "<p class=\"hint\">" + HtmlEscape(text) + "</p>";
}

std::string TextField(const char* name, std::string_view label, std::string_view value,
                      std::string_view attributes = {}, std::string_view unit = {},
                      std::string_view hint = {}) {
  // The id is "set-" plus the name, so "logClean" gets "set-logClean", which the label's `for`
  // points at.
  const std::string id = std::string("set-") + name;
  // Only the label and the value are escaped. The name, like `attributes`, is inserted as given,
  // so callers pass literal names and markup.
  std::string out = "<div class=\"field\"><label for=\"" + id + "\">" + HtmlEscape(label) +
                    "</label><div class=\"control\"><input id=\"" + id + "\" name=\"" + name +
                    "\" value=\"" + HtmlEscape(value) + "\"";
  // `attributes` is raw markup joined after the value attribute, for example "autofocus" or
  // `type="password"`.
  if (!attributes.empty()) out += " " + std::string(attributes);
  out += ">";
  if (!unit.empty()) out += " <span class=\"unit\">" + HtmlEscape(unit) + "</span>";
  return out + Hint(hint) + "</div></div>";
}

// A ticked box posts "1" under its name and an unticked one posts nothing, which is what `Checked`
// looks for.
std::string CheckField(const char* name, std::string_view label, bool checked,
                       std::string_view attributes = {}, std::string_view hint = {}) {
  std::string out =
      "<div class=\"field\"><span></span><div class=\"control\"><label "
      "class=\"choice\"><input type=\"checkbox\" id=\"set-" +
      std::string(name) + "\" name=\"" + name + "\" value=\"1\"";
  if (checked) out += " checked";
  if (!attributes.empty()) out += " " + std::string(attributes);
  return out + "> " + HtmlEscape(label) + "</label>" + Hint(hint) + "</div></div>";
}

// A password field never shows what is stored; when something is, it says
// so and offers to remove it.
std::string SecretField(const char* name, const char* clear_name, std::string_view label,
                        bool stored, bool clear_checked) {
  // The value is always empty, so a stored secret never reaches the page. A "unchanged"
  // placeholder marks that one is stored.
  std::string out = TextField(name, label, "",
                              std::string("type=\"password\" autocomplete=\"new-password\"") +
                                  (stored ? " placeholder=\"unchanged\"" : ""));
  // The remove box appears only when something is stored. `Secret` reads it under `clear_name`.
  if (stored) out += CheckField(clear_name, "Remove the stored one", clear_checked);
  return out;
}

std::string Fieldset(std::string_view legend, std::string_view inside) {
  return "<fieldset><legend>" + HtmlEscape(legend) + "</legend>" + std::string(inside) +
         "</fieldset>";
}

// One settings page: its values as stored (as the form's fields), its
// fields filled from such values, and the save that checks and writes them.
// A refused save leaves in `fields` what the page shows again.
struct SettingsPage {
  // Path segment after "/settings/", matched by `FindPage` and used in the tabs and the form's
  // action.
  const char* page;
  const char* title;
  // The stored values in the same field names the page posts, so one `fields` renderer serves both
  // first display and re-display.
  FormValues (*stored)(const WebUiHost& host);
  std::string (*fields)(const WebUiHost& host, const FormValues& values, std::string_view token);
  // Returns true once written. On false, `message` holds the refusal (empty when the page is
  // simply shown again) and `fields` holds what the sheet renders next.
  bool (*save)(const WebUiHost& host, std::string_view token, FormValues* fields,
               std::string* message);
};

// ---- Default Delivery ----

PluginSlot StoredDelivery(const WebUiHost& host) {
  // An empty slot when nothing is stored. Read errors go to `ignored`, so an unreadable file also
  // shows as no choice.
  PluginSlot slot;
  const std::string text = ReadDefaultDelivery(*host.store.disk, host.folders.data);
  std::string ignored;
  if (!text.empty()) ReadSlot(text, &slot, &ignored);
  return slot;
}

std::vector<PluginChoice> Senders(const WebUiHost& host) {
  // Without a plug-in list there are no senders, and every chosen key is then refused as not a
  // sender.
  return host.plugins != nullptr ? host.plugins->List(kSendPlugin) : std::vector<PluginChoice>{};
}

FormValues DeliveryStored(const WebUiHost& host) {
  const PluginSlot slot = StoredDelivery(host);
  // The stored configuration travels under a name no post should carry, so `DeliveryFields` can
  // fill the plug-in's form from it.
  return {{"plugin", slot.key}, {kShownConfiguration, slot.configuration}};
}

std::string DeliveryFields(const WebUiHost& host, const FormValues& values,
                           std::string_view token) {
  // An empty choice adds a selected but disabled placeholder, so the select starts on "Choose…".
  const std::string chosen = Field(values, "plugin");
  std::string title;
  std::string options;
  if (chosen.empty()) options = "<option value=\"\" selected disabled>Choose&hellip;</option>";
  for (const PluginChoice& choice : Senders(host)) {
    const std::string& key = choice.record->key();
    const std::string label = choice.description.empty() ? key : choice.description;
    // The listed label is kept as the fieldset title for a plug-in with no form of its own.
    if (key == chosen) title = label;
    options += "<option value=\"" + HtmlEscape(key) + "\"" + (key == chosen ? " selected" : "") +
               ">" + HtmlEscape(label) + "</option>";
  }
  std::string inside =
      "<p class=\"hint\">Notifications you import or download take this delivery as their "
      "sender.</p>";
  if (chosen.empty()) inside += "<p>" + HtmlEscape(Message(msg::kUiNoDefaultDelivery)) + "</p>";
  inside +=
      "<div class=\"field\"><label for=\"set-plugin\">Deliver by</label><div "
      "class=\"control\"><select id=\"set-plugin\" name=\"plugin\" "
      "data-pick=\"set-pick\" autofocus>" +
      options +
      "</select> <button type=\"submit\" id=\"set-pick\" name=\"action\" value=\"pick\" "
      "formnovalidate data-reload>Show its settings</button>" +
      Hint(Message(msg::kUiTakesEffectAtStart)) + "</div></div>";
  // Records which plug-in's form is on the page. `DeliverySave` compares it with the posted choice
  // to tell whether the typed configuration belongs to the chosen plug-in.
  inside += "<input type=\"hidden\" name=\"shown\" value=\"" + HtmlEscape(chosen) + "\">";
  // Enter in a field saves: the first submit button of a form is its
  // default, and the plug-in picker's button comes before Save.
  std::string out =
      "<button type=\"submit\" name=\"action\" value=\"save\" class=\"sr\" "
      "tabindex=\"-1\" aria-hidden=\"true\">Save</button>" +
      Fieldset("Default delivery", inside);
  // With nothing chosen, only the picker is shown and there is no configuration fieldset.
  if (chosen.empty()) return out;
  const PluginForm* form = FindPluginForm(chosen);
  const std::string configuration = Field(values, kShownConfiguration);
  const PluginFormContext context{&host, token};
  // A plug-in with a registered form renders its own fields from the configuration; any other
  // falls back to the raw configuration editor.
  out += Fieldset(form != nullptr ? form->title : title,
                  form != nullptr ? form->render(configuration, context)
                                  : RawConfigurationFields(configuration));
  return out;
}

bool DeliverySave(const WebUiHost& host, std::string_view token, FormValues* fields,
                  std::string* message) {
  // The shown configuration is never taken from the post. It is dropped first so that only what
  // this save puts there is rendered again.
  fields->erase(kShownConfiguration);
  const std::string key = Field(*fields, "plugin");
  const std::string shown = Field(*fields, "shown");
  if (key.empty()) {
    *message = Message(msg::kUiChooseSender);
    return false;
  }
  bool is_sender = false;
  // The key must match a listed sender. A posted key that is not listed is refused below.
  for (const PluginChoice& choice : Senders(host)) is_sender |= choice.record->key() == key;
  const PluginSlot stored = StoredDelivery(host);
  // The stored configuration belongs only to the stored plug-in. Switching to another plug-in
  // starts it from an empty configuration.
  const std::string stored_configuration = key == stored.key ? stored.configuration : "";
  // The sheet falls back to the stored plug-in and configuration, so the refused key is not shown
  // as chosen.
  if (!is_sender) {
    *message = FormatMessage(msg::kUiNotASender, key.c_str());
    Put(fields, "plugin", stored.key);
    Put(fields, kShownConfiguration, stored.configuration);
    return false;
  }
  // Another plug-in picked: its form comes first; what was typed belonged
  // to the one shown before.
  if (Field(*fields, "action") == "pick" || key != shown) {
    Put(fields, kShownConfiguration, stored_configuration);
    return false;
  }
  const PluginForm* form = FindPluginForm(key);
  const PluginFormContext context{&host, token};
  std::string configuration;
  // The form's reader, or the raw reader, fills `configuration` or sets `message`.
  const bool read = form != nullptr ? form->read(*fields, context, &configuration, message)
                                    : ReadRawConfiguration(*fields, &configuration, message);
  // On a refusal, the raw editor gets back the posted "configuration" field, while a plug-in's
  // form is filled from the stored configuration.
  if (!read) {
    // The raw editor shows what was typed; a plug-in's form can only be
    // filled from a configuration (the page's script keeps typed fields).
    Put(fields, kShownConfiguration,
        form != nullptr ? stored_configuration : Field(*fields, "configuration"));
    return false;
  }
  std::string error;
  // The key and configuration are written together as the new default delivery.
  if (!WriteDefaultDelivery(*host.store.disk, host.folders.data, {key, configuration}, &error)) {
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
    // The sheet is shown again from the configuration that was read, so a failed write keeps what
    // was entered.
    Put(fields, kShownConfiguration, configuration);
    return false;
  }
  return true;
}

// ---- Logs ----

FormValues LogsStored(const WebUiHost& host) {
  const Settings s = host.settings->Stored();
  // Numbers are posted back as decimal text and read again by `ReadWhole` on save.
  return {{"logClean", std::to_string(s.log_clean)}, {"logData", std::to_string(s.log_data)}};
}

std::string LogsFields(const WebUiHost&, const FormValues& values, std::string_view) {
  return Fieldset(
      "Log files",
      TextField("logClean", "Delete logs older than", Field(values, "logClean"),
                "inputmode=\"numeric\" class=\"short\" autofocus", "days",
                Message(msg::kUiTakesEffectAtStart)) +
          TextField("logData", "Gathered data in run logs", Field(values, "logData"),
                    "inputmode=\"numeric\" class=\"short\"", "bytes",
                    "The first bytes of what a notification gathers are copied into its run "
                    "log and into posted messages; 0 copies nothing."));
}

// Both fields are checked before anything is written; the first one that fails gives the message.
bool LogsSave(const WebUiHost& host, std::string_view, FormValues* fields, std::string* message) {
  int clean = 0;
  int data = 0;
  // The log age must be 1..1000 days. An empty field fails too.
  if (!ReadWhole(Field(*fields, "logClean"), 1, 1000, &clean)) {
    *message = Message(msg::kUiBadLogClean);
    return false;
  }
  // 0..kMaxLogData bytes, where 0 is allowed.
  if (!ReadWhole(Field(*fields, "logData"), 0, kMaxLogData, &data)) {
    *message = FormatMessage(msg::kUiBadLogData, kMaxLogData);
    return false;
  }
  std::string error;
  // Only after the settings are written are the running engine and the built-in context told, so a
  // failed write changes neither.
  if (!host.settings->SaveLogsPage(clean, data, &error)) {
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
    return false;
  }
  // The engine is optional; without one only the built-in context gets the new size.
  if (host.engine != nullptr) host.engine->SetLogData(data);
  UpdateBuiltinContext([data](BuiltinContext& context) { context.log_data = data; });
  return true;
}

// ---- Email ----

FormValues EmailStored(const WebUiHost& host) {
  const MailSender sender = host.settings->mail_sender();
  const MailServerValues server = host.settings->StoredMailServer();
  // No secrets are included: `EmailFields` decides from `StoredMailServer` whether to show
  // "unchanged" and the remove box.
  return {{"From", sender.address},      {"Name", sender.name}, {"server", server.server},
          {"security", server.security}, {"user", server.user}, {"relayUrl", server.relay_url}};
}

std::string EmailFields(const WebUiHost& host, const FormValues& values, std::string_view) {
  const MailServerValues stored = host.settings->StoredMailServer();
  // An empty or missing value selects "none" in the list. `CheckEmail` still refuses a post whose
  // security field is empty.
  std::string security = Field(values, "security");
  if (security.empty()) security = "none";
  std::string choices;
  const std::pair<const char*, const char*> kinds[] = {
      {"none", "None (STARTTLS when the server offers it)"},
      {"starttls", "STARTTLS, required"},
      {"tls", "TLS from the start (port 465)"},
  };
  // Marks the option equal to the current value as selected; a value outside the three marks none.
  for (const auto& [value, label] : kinds) {
    choices += std::string("<option value=\"") + value + "\"" +
               (security == value ? " selected" : "") + ">" + label + "</option>";
  }
  return Fieldset("Sender", TextField("From", "Sender address", Field(values, "From"),
                                      "inputmode=\"email\" autocomplete=\"email\" autofocus") +
                                TextField("Name", "Sender name", Field(values, "Name"),
                                          "autocomplete=\"name\"")) +
         Fieldset("Outgoing mail server",
                  Hint("Most providers refuse mail sent straight from a workstation: name the "
                       "server of your mail account. Left empty, each message goes to the "
                       "recipient's mail exchanger.") +
                      TextField("server", "Server", Field(values, "server"),
                                "placeholder=\"smtp.example.org:587\" spellcheck=\"false\"") +
                      "<div class=\"field\"><label for=\"set-security\">Security</label><div "
                      "class=\"control\"><select id=\"set-security\" name=\"security\">" +
                      choices + "</select></div></div>" +
                      TextField("user", "User name", Field(values, "user"),
                                "autocomplete=\"username\" spellcheck=\"false\"") +
                      SecretField("password", "clearPassword", "Password", !stored.password.empty(),
                                  Checked(values, "clearPassword"))) +
         Fieldset("Web mail relay",
                  Hint("Takes the message when the mail server cannot be reached.") +
                      TextField("relayUrl", "Address", Field(values, "relayUrl"),
                                "inputmode=\"url\" spellcheck=\"false\"") +
                      SecretField("relayToken", "clearRelayToken", "Access token",
                                  !stored.relay_token.empty(), Checked(values, "clearRelayToken")));
}

// The posted secret, the stored one when the field was left empty, or
// nothing when the user asked to remove it.
std::string Secret(const FormValues& fields, const char* name, const char* clear_name,
                   const std::string& stored) {
  // Typed text always wins, even when the remove box is ticked. An empty field keeps the stored
  // secret unless the box is ticked, in which case the result is empty.
  const std::string typed = Field(fields, name);
  if (!typed.empty()) return typed;
  return Checked(fields, clear_name) ? std::string() : stored;
}

// Runs in this order: lengths and control characters of every text, then the sender address, the
// server syntax, the security choice and the relay address. The first failure sets `message`.
bool CheckEmail(const FormValues& fields, std::string* message) {
  struct Text {
    const char* name;
    const char* what;
    int limit;
  };
  const Text texts[] = {
      {"From", "sender address", kMaxSettingText},     {"Name", "sender name", kMaxSettingText},
      {"server", "server", kMaxSettingText},           {"user", "user name", kMaxSettingText},
      {"password", "password", kMaxSettingText},       {"relayUrl", "relay address", kMaxRelayUrl},
      {"relayToken", "access token", kMaxSettingText},
  };
  // For each text, the length is checked before control characters. A password of 300 bytes gives
  // the too-long message even if it also holds a tab.
  for (const Text& text : texts) {
    const std::string value = Field(fields, text.name);
    if (static_cast<int>(value.size()) > text.limit) {
      *message = FormatMessage(msg::kUiSettingTooLong, text.what, text.limit);
      return false;
    }
    if (HasControlCharacters(value)) {
      *message = FormatMessage(msg::kUiSettingControlCharacters, text.what);
      return false;
    }
  }
  if (!CheckSenderAddress(Field(fields, "From"), message)) return false;
  const std::string server = Field(fields, "server");
  // An empty server is allowed: the page's hint says messages then go to the recipient's mail
  // exchanger.
  if (!server.empty() && !ValidMailServer(server)) {
    *message = Message(msg::kUiBadMailServer);
    return false;
  }
  const std::string security = Field(fields, "security");
  // Exactly one of the three option values is required, so a post missing the field is refused.
  if (security != "none" && security != "starttls" && security != "tls") {
    *message = Message(msg::kUiBadMailSecurity);
    return false;
  }
  const std::string relay = Field(fields, "relayUrl");
  if (!relay.empty() && !IsWebAddress(relay)) {
    *message = Message(msg::kUiBadRelayUrl);
    return false;
  }
  return true;
}

bool EmailSave(const WebUiHost& host, std::string_view, FormValues* fields, std::string* message) {
  SettingsStore& settings = *host.settings;
  // `saved` carries the check result into the save, and the shared tail below runs both for a
  // refused check and for a failed write.
  bool saved = CheckEmail(*fields, message);
  if (saved) {
    // The stored secrets are read only here, so `Secret` can keep them when their fields were left
    // empty.
    const MailServerValues stored = settings.StoredMailServer();
    MailServerValues values;
    values.server = Field(*fields, "server");
    values.security = Field(*fields, "security");
    values.user = Field(*fields, "user");
    values.password = Secret(*fields, "password", "clearPassword", stored.password);
    values.relay_url = Field(*fields, "relayUrl");
    values.relay_token = Secret(*fields, "relayToken", "clearRelayToken", stored.relay_token);
    std::string error;
    // The sender is written first. When that fails, the server is not written; when the server
    // write fails, the sender stays written.
    saved = settings.SaveEmailPage({Field(*fields, "From"), Field(*fields, "Name")}, &error) &&
            settings.SaveMailServer(values, &error);
    if (saved) {
      // Deliveries from now on go through the new server.
      UpdateBuiltinContext([&values](BuiltinContext& context) {
        context.mail_server = values.server;
        context.mail_security = values.security;
        context.mail_user = values.user;
        context.mail_password = values.password;
        context.relay_url = values.relay_url;
        context.relay_token = values.relay_token;
      });
      return true;
    }
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
  }
  // Typed secrets are not shown again.
  if (!Field(*fields, "password").empty() || !Field(*fields, "relayToken").empty()) {
    *message += "\n" + std::string(Message(msg::kUiRetypePassword));
  }
  // The typed secrets are dropped from the fields that re-render the sheet. The retype note above
  // is added only when something had been typed.
  fields->erase("password");
  fields->erase("relayToken");
  return false;
}

// ---- Notifications ----

FormValues NotificationsStored(const WebUiHost& host) {
  const Settings s = host.settings->Stored();
  FormValues values;
  // Only ticked options become fields, which matches how an unticked checkbox posts nothing.
  if (s.notify_update) values.emplace("notifyUpdate", "1");
  if (s.notify_plugin) values.emplace("notifyPlugin", "1");
  return values;
}

std::string NotificationsFields(const WebUiHost&, const FormValues& values, std::string_view) {
  return Fieldset(
      "Tell me",
      CheckField("notifyUpdate", "When a new version of Velmorant is available",
                 Checked(values, "notifyUpdate"), "autofocus") +
          CheckField("notifyPlugin", "When a new plug-in component is available",
                     Checked(values, "notifyPlugin"), {}, Message(msg::kUiTakesEffectAtStart)));
}

bool NotificationsSave(const WebUiHost& host, std::string_view, FormValues* fields,
                       std::string* message) {
  std::string error;
  // Each option is saved as ticked exactly when its box was posted.
  if (!host.settings->SaveNotificationsPage(Checked(*fields, "notifyUpdate"),
                                            Checked(*fields, "notifyPlugin"), &error)) {
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
    return false;
  }
  return true;
}

// ---- Preferences ----

std::string DefaultBackground(const Settings& s) {
  // The default picture path is built from the base folder, so a change of that folder changes the
  // default too.
  return JoinPath(s.folders.base, "background.jpg");
}

FormValues PreferencesStored(const WebUiHost& host) {
  const Settings s = host.settings->Stored();
  // The port is listed only when there is a registry, so without one the port field renders empty.
  FormValues values = {{"threadAmount", std::to_string(s.thread_amount)}};
  if (host.registry != nullptr)
    values.emplace("uiPort", std::to_string(UiPortSetting(*host.registry)));
  if (s.http_insecure) values.emplace("httpInsecure", "1");
  if (host.settings->AutostartNamesProgram()) values.emplace("autostart", "1");
  // Without a registry, the desktop alerts box is shown ticked.
  if (host.registry == nullptr || DesktopNotifyEnabled(*host.registry)) {
    values.emplace("desktopNotify", "1");
  }
  // "Own picture" is ticked only when the stored path differs from the default, so a path equal to
  // the default shows as not chosen.
  if (s.background != DefaultBackground(s)) {
    values.emplace("ownBackground", "1");
    values.emplace("background", s.background);
  }
  return values;
}

// The API token and the feed key, for setting up scripts and feed readers;
// each is renewed when its box is ticked and the page saved.
std::string ScriptAccessFields(const WebUiHost& host) {
  // Without a registry the fieldset is left out, and `PreferencesSave` skips the renewals.
  if (host.registry == nullptr) return "";
  // Made when the window starts; showing the page writes nothing.
  std::string token, key;
  // The read results are not checked; a missing value shows as an empty field.
  host.registry->GetValue(SettingsKey("settings"), "apiToken", &token);
  host.registry->GetValue(SettingsKey("settings"), "feedKey", &key);
  // The read-only fields let the values be copied but not edited. The renew boxes below always
  // start unticked.
  const char* shown = "readonly spellcheck=\"false\" autocomplete=\"off\"";
  return Fieldset(
      "Scripts and feed readers",
      TextField("apiToken", "API token", token, shown, {}, Message(msg::kPrefsApiHelp)) +
          CheckField("renewApiToken", "Make a new API token", false) +
          TextField("feedKey", "Feed key", key, shown, {}, Message(msg::kPrefsFeedHelp)) +
          CheckField("renewFeedKey", "Make a new feed key", false));
}

std::string PreferencesFields(const WebUiHost& host, const FormValues& values, std::string_view) {
  // When "own picture" is unticked, the picture field is rendered disabled, and a browser posts no
  // disabled field. The save then uses the default path.
  const bool own = Checked(values, "ownBackground");
  return Fieldset("Start",
                  CheckField("autostart", "Start Velmorant when I log on",
                             Checked(values, "autostart"), "autofocus",
                             "Adds or removes the autostart entry of your desktop session.")) +
         Fieldset("Alerts", CheckField("desktopNotify", "Show alerts on the desktop",
                                       Checked(values, "desktopNotify"), {},
                                       "When off, pop-up alerts are not shown as desktop "
                                       "notifications.")) +
         Fieldset("Background picture",
                  CheckField("ownBackground", "Use a picture of my own", own,
                             "data-enables=\"set-background\"") +
                      TextField("background", "Picture file", Field(values, "background"),
                                std::string("spellcheck=\"false\"") + (own ? "" : " disabled"), {},
                                "Otherwise " + DefaultBackground(host.settings->settings()) +
                                    " is used.")) +
         Fieldset("Engine",
                  TextField("threadAmount", "Worker threads", Field(values, "threadAmount"),
                            "inputmode=\"numeric\" class=\"short\"", {},
                            Message(msg::kUiTakesEffectAtStart))) +
         Fieldset("Main window", TextField("uiPort", "Port on 127.0.0.1", Field(values, "uiPort"),
                                           "inputmode=\"numeric\" class=\"short\"", {},
                                           Message(msg::kUiPortHint))) +
         Fieldset("Web pages",
                  CheckField("httpInsecure", "Accept any server certificate",
                             Checked(values, "httpInsecure"), {}, Message(msg::kUiInsecureHint))) +
         ScriptAccessFields(host);
}

// Checks come first, from thread count to picture, before anything is written. A refusal there
// writes nothing.
bool PreferencesSave(const WebUiHost& host, std::string_view, FormValues* fields,
                     std::string* message) {
  SettingsStore& settings = *host.settings;
  const Settings stored = settings.Stored();
  int threads = 0;
  // Worker threads must be 1..1000.
  if (!ReadWhole(Field(*fields, "threadAmount"), 1, 1000, &threads)) {
    *message = Message(msg::kUiBadThreadAmount);
    return false;
  }
  // A form without the field (an older page) keeps the stored port.
  int port = host.registry != nullptr ? UiPortSetting(*host.registry) : 0;
  // Present fields are read as 0..65535, and 0 is accepted. An empty "uiPort" field counts as
  // present and is refused.
  if (fields->count("uiPort") != 0 && !ReadWhole(Field(*fields, "uiPort"), 0, 65535, &port)) {
    *message = Message(msg::kUiBadPort);
    return false;
  }
  // The default path is used whenever "own picture" is not ticked, whatever the picture field
  // holds.
  std::string background = DefaultBackground(stored);
  if (Checked(*fields, "ownBackground")) {
    // Blanks around the typed path are removed before it is checked and stored.
    background = std::string(TrimBlanks(Field(*fields, "background")));
    std::string ignored;
    if (background.empty()) {
      *message = Message(msg::kUiPictureMissing);
      return false;
    }
    // The path must have no control characters, and a read of it through the disk store must
    // succeed.
    if (HasControlCharacters(background) ||
        !host.store.disk->ReadFile(background, 1, &ignored, nullptr)) {
      *message = FormatMessage(msg::kUiPictureUnreadable, background.c_str());
      return false;
    }
  }
  std::string error;
  // speakHelp has no use here; it keeps its stored value.
  if (!settings.SavePreferencesPage(stored.speak_help, background, Checked(*fields, "autostart"),
                                    &error) ||
      !settings.SaveDesktopNotify(Checked(*fields, "desktopNotify"), &error) ||
      !settings.SaveThreadAmount(threads, &error)) {
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
    return false;
  }
  // Written only when changed, so that a value never set keeps its default.
  const bool insecure = Checked(*fields, "httpInsecure");
  // The port is compared with the registry and the insecure flag with the stored settings; each is
  // written only when it differs. The port is written first, and a failure stops before the flag.
  if (host.registry != nullptr && ((port != UiPortSetting(*host.registry) &&
                                    !host.registry->SetValue(SettingsKey("settings"), "uiPort",
                                                             std::to_string(port), &error)) ||
                                   (insecure != stored.http_insecure &&
                                    !host.registry->SetValue(SettingsKey("options"), "httpInsecure",
                                                             insecure ? "1" : "0", &error)))) {
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
    return false;
  }
  // A new secret applies at once: the old one opens nothing from now on.
  std::string renewed;
  // Each key is renewed only when its box is ticked. The new values are not used here; the sheet
  // shown after the redirect reads them back from the registry.
  if (host.registry != nullptr &&
      ((Checked(*fields, "renewApiToken") && !RenewApiToken(*host.registry, &renewed, &error)) ||
       (Checked(*fields, "renewFeedKey") && !RenewFeedKey(*host.registry, &renewed, &error)))) {
    *message = FormatMessage(msg::kUiSettingsNotSaved, error.c_str());
    return false;
  }
  return true;
}

// The order here is the order of the tabs. `first` always redirects to "delivery".
constexpr SettingsPage kPages[] = {
    {"delivery", "Default Delivery", &DeliveryStored, &DeliveryFields, &DeliverySave},
    {"logs", "Logs", &LogsStored, &LogsFields, &LogsSave},
    {"email", "Email", &EmailStored, &EmailFields, &EmailSave},
    {"notifications", "Notifications", &NotificationsStored, &NotificationsFields,
     &NotificationsSave},
    {"preferences", "Preferences", &PreferencesStored, &PreferencesFields, &PreferencesSave},
};

// A linear search by path segment; an unknown name gives null.
const SettingsPage* FindPage(const std::string& name) {
  for (const SettingsPage& page : kPages) {
    if (name == page.page) return &page;
  }
  return nullptr;
}

// The sheet: a tab per page, the page's form, Save and Cancel. Escape
// cancels and Enter saves (the page's script and the default button).
std::string SheetHtml(const WebUiHost& host, const SettingsPage& page, const FormValues& values,
                      std::string_view token, const PageNotice& notice) {
  // The tab matching `page` is found by address, which holds because `page` always points into
  // `kPages`.
  std::string body = "<nav class=\"tabs\" aria-label=\"Settings pages\">";
  for (const SettingsPage& tab : kPages) {
    body += std::string("<a href=\"/settings/") + tab.page + "\"" +
            (&tab == &page ? " class=\"current\" aria-current=\"page\"" : "") + ">" + tab.title +
            "</a>";
  }
  // The form posts back to its own page's address with the token field. The same `token` goes to
  // the fields renderer for plug-in forms.
  body += std::string("</nav><form method=\"post\" class=\"sheet settings\" action=\"/settings/") +
          page.page + "\" data-keep data-escape=\"/\">" + TokenField(token) +
          page.fields(host, values, token) +
          "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"save\" "
          "class=\"default\">Save</button><a class=\"button\" href=\"/\">Cancel</a></div>"
          "</form>";
  return RenderPage(std::string("Settings: ") + page.title, body, token, notice);
}

// The page the address names, or null when the answer already says why
// there is none.
const SettingsPage* AddressedPage(const WebUiHost& host, const std::string& token,
                                  const httplib::Request& req, httplib::Response& res) {
  // The first capture group of the route is the page name.
  const SettingsPage* page = FindPage(req.matches[1]);
  if (page == nullptr) {
    // An unknown page gets a bare 404 with no body.
    res.status = 404;
    return nullptr;
  }
  // Without a settings store, every page answers 404 with a notice page.
  if (host.settings == nullptr) {
    SendHtml(res, RenderPage("Settings", "", token, {Message(msg::kUiNoSettings), true}), 404);
    return nullptr;
  }
  return page;
}

}  // namespace

// `host` and `token` are captured as pointers, so both must outlive the returned handlers.
SettingsPages MakeSettingsPages(PageContext& context) {
  WebUiHost* host = context.host;
  const std::string* token = context.token;
  // One save at a time: pages share the registry file and the built-in
  // plug-ins' context.
  auto saving = std::make_shared<std::mutex>();
  SettingsPages pages;
  pages.first = [](const httplib::Request&, httplib::Response& res) {
    SeeOther(res, "/settings/delivery");
  };
  // Always renders the stored values. The "saved" parameter only adds the confirmation naming the
  // page.
  pages.show = [host, token](const httplib::Request& req, httplib::Response& res) {
    const SettingsPage* page = AddressedPage(*host, *token, req, res);
    if (page == nullptr) return;
    PageNotice notice;
    if (req.has_param("saved")) notice.text = FormatMessage(msg::kUiSettingsSaved, page->title);
    SendHtml(res, SheetHtml(*host, *page, page->stored(*host), *token, notice));
  };
  pages.save = [host, token, saving](const httplib::Request& req, httplib::Response& res) {
    const SettingsPage* page = AddressedPage(*host, *token, req, res);
    if (page == nullptr) return;
    // Every posted parameter is copied, repeated names included.
    FormValues fields(req.params.begin(), req.params.end());
    // The token is removed so no page's save sees it. `SheetHtml` adds it again through
    // `TokenField` when the sheet is re-rendered.
    fields.erase("token");
    std::string message;
    // The lock is taken after the page lookup and held through the save and through rendering a
    // refused sheet.
    std::lock_guard<std::mutex> lock(*saving);
    if (!page->save(*host, *token, &fields, &message)) {
      // The notice is flagged as an error only when there is a message, so a plug-in pick
      // re-renders quietly.
      SendHtml(res, SheetHtml(*host, *page, fields, *token, {message, !message.empty()}));
      return;
    }
    // The redirect after a successful post makes the next view read the stored values afresh.
    SeeOther(res, std::string("/settings/") + page->page + "?saved=1");
  };
  return pages;
}

}  // namespace vlm
