// "Email Notification Setup": a page per opened setup, which keeps the time
// stamp, the output file and the random source fixed while it is open.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <random>

#include "builtin/builtin_context.h"
#include "engine/alert_file.h"
#include "engine/legacy_alert.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "ui/html.h"
#include "ui/mail_setup.h"
#include "ui/page_messages.h"
#include "ui/setup_messages.h"
#include "ui/setup_pages.h"
#include "ui/templates.h"
#include "usecases/alert_cases.h"

namespace vlm {
namespace {

using httplib::Response;

// At most this many setups are remembered; opening one more drops the oldest, and a later submit
// of that one finds no setup.
constexpr size_t kMaxOpenSetups = 8;
// The connection test waits this long for the reader; a reader still
// running after it is left to end by itself.
constexpr auto kTestWait = std::chrono::seconds(45);

// One open setup dialog. Its id names it in the form's address. The time stamp and output file
// stay fixed, so a test run and the final notification use the same file. The generator is shared
// by every Encode call for this setup, hence its own mutex.
struct MailSetup {
  std::string id;
  std::string time_stamp;
  std::string output_file;
  std::mt19937 random;
  std::mutex random_mutex;
};

// State shared by the open and submit handlers: pointers into the page context, which must outlive
// it, and the deque of open setups, which `mutex` guards.
struct MailState {
  explicit MailState(const PageContext& r)
      : host(r.host), token(r.token), flash(r.flash), command_mutex(r.command_mutex) {}

  // The setup is fully built before the lock is taken, so the lock covers only the deque. A
  // dropped setup stays alive while a request still holds its shared_ptr.
  std::shared_ptr<MailSetup> Open() {
    auto setup = std::make_shared<MailSetup>();
    setup->id = NewId();
    setup->time_stamp = MailTimeStamp(CurrentUtcMoment());
    setup->output_file = MailOutputFile(host->folders.temp, setup->time_stamp);
    // Seeded when the setup opens; the first byte only varies the encoding.
    setup->random.seed(static_cast<unsigned>(
        std::chrono::system_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    std::lock_guard<std::mutex> guard(mutex);
    setups.push_back(setup);
    if (setups.size() > kMaxOpenSetups) setups.pop_front();
    return setup;
  }
  // A linear search over at most kMaxOpenSetups entries. It returns null when the id was never
  // opened, was dropped or was closed.
  std::shared_ptr<MailSetup> Find(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& setup : setups) {
      if (setup->id == id) return setup;
    }
    return nullptr;
  }
  // Removes by pointer identity; closing a setup that is already gone does nothing.
  void Close(const std::shared_ptr<MailSetup>& setup) {
    std::lock_guard<std::mutex> guard(mutex);
    std::erase(setups, setup);
  }

  WebUiHost* host;
  const std::string* token;
  std::function<void(std::string, bool)> flash;
  // Serialises changes to stored notifications with the other pages that save them.
  std::mutex* command_mutex;
  std::mutex mutex;
  std::deque<std::shared_ptr<MailSetup>> setups;
};

// Each call draws two fresh leading bytes from 1 to 250, so a test and the final notification get
// different encodings. The setup's mutex keeps concurrent requests from using the generator at
// once.
MailCredentials Encode(MailSetup& setup, const MailSetupFields& fields) {
  std::lock_guard<std::mutex> guard(setup.random_mutex);
  std::uniform_int_distribution<int> byte(1, 250);
  MailCredentials credentials;
  credentials.user = EncodeCredential(fields.user, static_cast<unsigned char>(byte(setup.random)));
  credentials.password =
      EncodeCredential(fields.password, static_cast<unsigned char>(byte(setup.random)));
  return credentials;
}

// The reader is looked for in the running program's own folder.
std::string QuibPath() { return JoinPath(ParentFolder(ProgramPath()), "quib"); }

// Missing parameters read as empty, so unticked boxes are off and any scope other than "brief"
// keeps the whole message.
MailSetupFields ReadFields(const httplib::Request& req) {
  MailSetupFields f;
  f.server = req.get_param_value("server");
  f.user = req.get_param_value("user");
  f.password = req.get_param_value("password");
  f.keywords_on = req.get_param_value("keywords_on") == "1";
  f.keywords = req.get_param_value("keywords");
  f.sender_on = req.get_param_value("sender_on") == "1";
  f.sender_keywords = req.get_param_value("sender_keywords");
  f.whole_message = req.get_param_value("scope") != "brief";
  return f;
}

// A label whose "&" marks its access key, as the dialog's texts are written.
std::string AccessLabel(std::string_view target, std::string_view text) {
  // Without an '&', or with '&' as the last character, the label is plain escaped text.
  const size_t amp = text.find('&');
  if (amp == std::string_view::npos || amp + 1 >= text.size()) {
    return "<label for=\"" + std::string(target) + "\">" + HtmlEscape(text) + "</label>";
  }
  const std::string key(1,
                        static_cast<char>(std::tolower(static_cast<unsigned char>(text[amp + 1]))));
  // Example: "P&assword:" gives "P", then an underlined "a", then "ssword:".
  return "<label for=\"" + std::string(target) + "\">" + HtmlEscape(text.substr(0, amp)) + "<u>" +
         HtmlEscape(text.substr(amp + 1, 1)) + "</u>" + HtmlEscape(text.substr(amp + 2)) +
         "</label>";
}

std::string AccessKey(std::string_view text) {
  const size_t amp = text.find('&');
  // The key is the character after the first '&', lowercased; "&User Name:" gives accesskey="u".
  if (amp == std::string_view::npos || amp + 1 >= text.size()) return "";
  return " accesskey=\"" +
         HtmlEscape(std::string(
             1, static_cast<char>(std::tolower(static_cast<unsigned char>(text[amp + 1]))))) +
         "\"";
}

std::string TextField(std::string_view name, std::string_view label, std::string_view type,
                      std::string_view value, bool autofocus = false) {
  // The label and the input share `name` as their id, so the label's for= points at the input.
  // Autocomplete is off and the value is escaped.
  return "<p class=\"field\">" + AccessLabel(name, label) + " <input type=\"" + std::string(type) +
         "\" id=\"" + std::string(name) + "\" name=\"" + std::string(name) + "\" size=\"40\"" +
         AccessKey(label) + (autofocus ? " autofocus" : "") + " autocomplete=\"off\" value=\"" +
         HtmlEscape(value) + "\"></p>";
}

std::string CheckField(std::string_view name, std::string_view label, bool on,
                       std::string_view text_name, std::string_view text) {
  // The keyword text box has no id, so the label targets the checkbox. The text is submitted
  // whether the box is ticked or not.
  return "<p class=\"field keyword\"><input type=\"checkbox\" id=\"" + std::string(name) +
         "\" name=\"" + std::string(name) + "\" value=\"1\"" + (on ? " checked" : "") +
         AccessKey(label) + "> " + AccessLabel(name, label) + "<br><input type=\"text\" name=\"" +
         std::string(text_name) + "\" size=\"50\" aria-label=\"keywords\" value=\"" +
         HtmlEscape(text) + "\"></p>";
}

std::string ScopeChoice(std::string_view value, std::string_view label, bool on) {
  // The ids scope_all and scope_brief tie each label to its radio button; the label text is split
  // around its '&' the same way AccessLabel splits it.
  const std::string id = "scope_" + std::string(value);
  return "<label class=\"choice\" for=\"" + id + "\"><input type=\"radio\" id=\"" + id +
         "\" name=\"scope\" value=\"" + std::string(value) + "\"" + (on ? " checked" : "") +
         AccessKey(label) + "> " + HtmlEscape(label.substr(0, label.find('&'))) + "<u>" +
         HtmlEscape(label.substr(label.find('&') + 1, 1)) + "</u>" +
         HtmlEscape(label.substr(label.find('&') + 2)) + "</label>";
}

std::string MailSetupPage(const MailSetup& setup, const MailSetupFields& f, std::string_view token,
                          const PageNotice& notice) {
  // The form posts back to the setup's own address, which SubmitMailSetup resolves with Find, and
  // it carries the page token field.
  const std::string action = "/setup/mail/" + UrlSegment(setup.id);
  std::string body = "<form method=\"post\" class=\"sheet mail-setup\" action=\"" +
                     HtmlEscape(action) + "\">" + TokenField(token);
  body += "<fieldset><legend>Mail account</legend>";
  body += TextField("server", "&POP3 Mail Server Name:", "text", f.server, true);
  body += TextField("user", "&User Name:", "text", f.user);
  body += TextField("password", "P&assword:", "password", f.password);
  body +=
      "<p class=\"hint\">The server is host or host:port (110 by default); pop3s://host or "
      "port 995 uses a secured connection.</p></fieldset>";
  body += "<fieldset><legend>Alert only when</legend>";
  body += CheckField("keywords_on", "t&he subject/message has any of the following keyword(s)",
                     f.keywords_on, "keywords", f.keywords);
  body += CheckField("sender_on", "&from line contains any of the following keyword(s)",
                     f.sender_on, "sender_keywords", f.sender_keywords);
  body += "<p class=\"hint\">Separate keywords with commas.</p></fieldset>";
  body += "<fieldset><legend>The alert shows</legend>" +
          ScopeChoice("all", "&Send all of the message", f.whole_message) + "<br>" +
          ScopeChoice("brief", "S&end only from and subject lines", !f.whole_message) +
          "</fieldset>";
  body +=
      "<p id=\"mail-test-status\" class=\"status\" role=\"status\" aria-live=\"polite\" "
      "data-progress=\"" +
      HtmlEscape(Message(msg::kMailTesting)) + "\"></p>";
  // All three buttons submit the same form, and SubmitMailSetup tells them apart by the action
  // value; Cancel skips browser validation.
  body +=
      "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"ok\" "
      "class=\"default\">OK</button><button type=\"submit\" name=\"action\" value=\"test\" "
      "id=\"mail-test\" accesskey=\"t\"><u>T</u>est Mail Server</button><button "
      "type=\"submit\" name=\"action\" value=\"cancel\" class=\"wizard-cancel\" "
      "formnovalidate>Cancel</button></div></form>";
  body += "<script src=\"/look/wizard.js\" defer></script>";
  return RenderPage("Email Notification Setup", body, token, notice);
}

// Runs the reader's connection test and waits for it, within bounds.
int RunMailTest(const MailSetup& setup, const MailSetupFields& fields,
                const MailCredentials& credentials) {
  // The test writes to the setup's own output file, the one that a cancel removes later.
  const std::string command = MailTestCommand(QuibPath(), fields, credentials, setup.output_file);
  StartRequest request;
  std::string parameters;
  // The command line is split back into a program and an argument list, so the quotes written by
  // MailTestCommand decide what counts as one argument.
  SplitProgramAndParameters(command, &request.program, &parameters);
  request.arguments = SplitCommandLine(parameters);
  std::unique_ptr<Process> process;
  std::string error;
  // A failure to start maps to the cannot-run message; the error text is not shown.
  if (!ContextProcesses().Start(request, &process, &error)) return MailTestOutcome(false, 0);
  const WaitResult waited = process->Wait(kTestWait);
  // Still running: left to end by itself, as a stopped test leaves it.
  if (!waited.exited) return msg::kMailTestBadAnswer;
  // Exit codes are mapped only after the reader really exits within kTestWait.
  return MailTestOutcome(true, waited.exit_code);
}

bool WantsJson(const httplib::Request& req) {
  // Any Accept header that contains application/json gets the short JSON answer instead of a full
  // page.
  return req.get_header_value("Accept").find("application/json") != std::string::npos;
}

// Builds {"text":"...","error":true|false}. Quotes and backslashes get a backslash, a newline
// becomes \n, other bytes below 0x20 such as carriage return or tab are dropped, and bytes from
// 0x80 up pass unchanged.
std::string JsonNotice(const std::string& text, bool error) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) continue;
    escaped += c;
  }
  return std::string("{\"text\":\"") + escaped + "\",\"error\":" + (error ? "true" : "false") + "}";
}

void CreateMailAlert(MailState& st, MailSetup& setup, const MailSetupFields& fields,
                     Response& res) {
  // Fresh credential encodings are drawn here, apart from any that an earlier test used.
  const MailCredentials credentials = Encode(setup, fields);
  const std::string command = MailRunCommand(QuibPath(), fields, credentials, setup.output_file);
  // The time stamp doubles as the notification's id in the generated text.
  const std::string text = MailTemplateText(setup.time_stamp, setup.output_file, command,
                                            MailMessageTemplate(fields.whole_message));
  AlertRecord record;
  std::string error;
  // The generated text goes through the same parser as an imported file, with the store's default
  // delivery; a parse error is reported as a malformed import.
  bool ok = ParseAlertText(text, false, st.host->store.default_delivery, &record, &error);
  if (ok) {
    // Only saving and scheduling hold the command mutex; encoding and parsing run outside it.
    std::lock_guard<std::mutex> changing(*st.command_mutex);
    const Outcome saved = SaveAndSchedule(*st.host, record);
    ok = saved.ok();
    if (!ok) error = saved.reason;
  } else {
    error = FormatMessage(msg::kImportMalformed, error.c_str());
  }
  if (!ok) {
    // On failure the form is shown again with the entered fields and the error; on success a flash
    // message goes with the redirect to the list.
    SendHtml(res, MailSetupPage(setup, fields, *st.token, {error, true}));
    return;
  }
  st.flash(FormatMessage(msg::kTemplateCreated, record.name.c_str()), false);
  SeeOther(res, "/");
}

void SubmitMailSetup(MailState& st, const httplib::Request& req, Response& res) {
  // req.matches[1] is the id taken from the address. An unknown id gets either a JSON error or a
  // flash and a redirect, depending on the Accept header.
  const std::shared_ptr<MailSetup> setup = st.Find(req.matches[1]);
  if (setup == nullptr) {
    if (WantsJson(req)) {
      res.set_content(JsonNotice(Message(msg::kSetupGone), true), "application/json");
      return;
    }
    st.flash(Message(msg::kSetupGone), true);
    SeeOther(res, "/");
    return;
  }
  const std::string action = req.get_param_value("action");
  const MailSetupFields fields = ReadFields(req);
  if (action == "cancel") {
    // Nothing was made: the files a connection test may have left go too.
    st.host->store.disk->RemoveFile(setup->output_file);
    st.host->store.disk->RemoveFile(MailSeenFile(setup->output_file));
    // Closed after the removals, so any later submit with this id finds no setup.
    st.Close(setup);
    SeeOther(res, "/");
    return;
  }
  if (action == "test") {
    // A test needs only the server and the user. A field problem is shown as the outcome, and the
    // reader is not run.
    int outcome = CheckMailTestFields(fields);
    const bool problem = outcome != 0;
    if (!problem) outcome = RunMailTest(*setup, fields, Encode(*setup, fields));
    // Anything other than a connection counts as failed, which marks the notice as an error.
    const bool failed = problem || outcome != msg::kMailTestConnected;
    if (WantsJson(req)) {
      res.set_content(JsonNotice(Message(outcome), failed), "application/json");
    } else {
      SendHtml(res, MailSetupPage(*setup, fields, *st.token, {Message(outcome), failed}));
    }
    return;
  }
  // OK checks every field, keywords included, and leaves the setup open when one of them fails.
  if (const int problem = CheckMailSetup(fields); problem != 0) {
    SendHtml(res, MailSetupPage(*setup, fields, *st.token, {Message(problem), true}));
    return;
  }
  // The setup is closed before the notification is made. From here on this id finds no setup, even
  // if creation fails and the form is shown again.
  st.Close(setup);
  CreateMailAlert(st, *setup, fields, res);
}

}  // namespace

MailSetupPages MakeMailSetupPages(PageContext& context) {
  // Both handlers capture the same MailState through this shared_ptr, so the open setups live as
  // long as the handlers do.
  auto st = std::make_shared<MailState>(context);
  MailSetupPages pages;
  pages.open = [st](const httplib::Request&, Response& res) {
    const std::shared_ptr<MailSetup> setup = st->Open();
    // Default fields mean empty texts, both boxes off and the whole message on, so "Send all"
    // starts checked.
    SendHtml(res, MailSetupPage(*setup, {}, *st->token, {}));
  };
  pages.submit = [st](const httplib::Request& req, Response& res) {
    SubmitMailSetup(*st, req, res);
  };
  return pages;
}

}  // namespace vlm
