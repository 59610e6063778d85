/*
 * Serves the import pages and the configuration wizards an import text may carry. An upload, a
 * downloaded web address or a handed import all reach StartImport, which either shows the summary
 * at once or opens a Session that runs the HTML stage (publisher pages written to a temporary
 * folder and served in a sandboxed frame), then the page stage (one question per page), then the
 * end. ShowSummary previews the final text and keeps it under a pending id; ImportConfirm takes it
 * back once and saves it while holding the shared command mutex. Sessions and pending texts live
 * in one ImportState behind its own mutex, each capped at eight.
 */
#include "ui/config_wizard_pages.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/alert_limits.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "plugins/http_request.h"
#include "ui/alert_commands.h"
#include "ui/config_wizard_inbox.h"
#include "ui/page_messages.h"
#include "ui/pages.h"
#include "ui/setup_messages.h"
#include "usecases/config_wizard.h"
#include "usecases/import_summary.h"

namespace vlm {
namespace {

using httplib::Response;

// Frame addresses are /wizard-frame/<session id>/<page name>; IsWizardFramePath tests this prefix.
constexpr std::string_view kFramePrefix = "/wizard-frame/";
constexpr size_t kMaxSessions = 8;
constexpr size_t kMaxPendingImports = 8;
// A publisher's page runs its own scripts and forms, sandboxed in an origin
// of its own: it can neither read our pages, nor fetch anything, nor post
// anywhere but back to its wizard.
constexpr char kFramePolicy[] =
    "sandbox allow-scripts allow-forms; default-src 'none'; script-src 'unsafe-inline'; "
    "style-src 'unsafe-inline'; img-src data:; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'self'";
// The page that holds the frame: the window's own policy, plus the frame.
constexpr char kHtmlWizardPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "frame-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'";

// A session only moves forward: kHtml to kPages to kDone, with either stage skipped when the text
// has none.
enum class Stage { kHtml, kPages, kDone };

struct Session {
  std::string id;
  std::string text;
  std::string source;
  Stage stage = Stage::kHtml;
  // HTML wizard: its page files live in a folder of their own in the
  // temporary folder, so that two wizards never share a file.
  std::string folder;
  std::vector<std::string> page_names;
  // Read from the HTML wizard and passed to ApplyWizardSubmission with each posted frame form.
  WizardTable pre_replacements;
  // Collected across all frame posts and applied to the text only in FinishHtmlStage.
  WizardTable answers;
  // Set when the frame asks to cancel, reported by WizardState as ask-cancel, and cleared by
  // ResumeWizard.
  bool cancel_asked = false;
  // Page wizard.
  std::vector<WizardPage> pages;
  // Index into pages; PageWizardPage reads pages[current], which EnterPageStage makes valid by
  // choosing kPages only when pages is not empty.
  size_t current = 0;
};

struct ImportState {
  explicit ImportState(const PageContext& r)
      : host(r.host), token(r.token), flash(r.flash), command_mutex(r.command_mutex) {}
  // Sessions still kept when the state goes away have their page files removed here.
  ~ImportState() {
    for (const auto& session : sessions) DeletePageFiles(*session);
  }

  Disk& disk() const { return *host->store.disk; }

  // Every listed file is removed first, so the folder is empty and filesystem::remove can delete
  // it; a folder that still holds files stays, and the error is ignored. Clearing the names makes
  // a second call remove no files.
  void DeletePageFiles(Session& session) {
    for (const std::string& name : session.page_names) {
      disk().RemoveFile(JoinPath(session.folder, name));
    }
    session.page_names.clear();
    if (!session.folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove(session.folder, ignored);  // only when empty
    }
  }

  // The caller must hold mutex. Returning the shared pointer keeps the session alive for the
  // handler even after Drop removes it from the list.
  std::shared_ptr<Session> Find(const std::string& id) {
    for (const auto& session : sessions) {
      if (session->id == id) return session;
    }
    return nullptr;
  }
  void Drop(const std::shared_ptr<Session>& session) {
    DeletePageFiles(*session);
    std::erase(sessions, session);
  }
  // A ninth session drops the oldest one and its files; that wizard's pages then answer as gone.
  void Keep(std::shared_ptr<Session> session) {
    sessions.push_back(std::move(session));
    if (sessions.size() > kMaxSessions) Drop(sessions.front());
  }

  // Same cap as the sessions: a ninth pending import pushes out the oldest, whose confirm then
  // fails.
  std::string Remember(std::string text, std::string alert_id) {
    std::string id = NewId();
    pending.push_back({id, std::move(text), std::move(alert_id)});
    if (pending.size() > kMaxPendingImports) pending.pop_front();
    return id;
  }
  // A pending import is removed when taken, so confirming the same id twice saves it only once.
  bool TakePending(const std::string& id, std::string* text, std::string* alert_id) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->id == id) {
        *text = std::move(it->text);
        *alert_id = std::move(it->alert_id);
        pending.erase(it);
        return true;
      }
    }
    return false;
  }

  WebUiHost* host;
  const std::string* token;
  std::function<void(std::string, bool)> flash;
  // Shared with the window's other commands; held while the import is saved.
  std::mutex* command_mutex;
  // Also guards the fields of each session in the list.
  std::mutex mutex;  // everything below
  std::deque<std::shared_ptr<Session>> sessions;
  // Imports waiting for a yes, with the id their preview gave the notification.
  struct Pending {
    std::string id;
    std::string text;
    std::string alert_id;
  };
  std::deque<Pending> pending;
};

std::string WizardPath(const Session& session, std::string_view tail = {}) {
  return "/wizard/" + UrlSegment(session.id) + std::string(tail);
}

// The address is put back into its field, so a refused address can be corrected rather than typed
// again.
std::string ImportPage(std::string_view token, const PageNotice& notice,
                       std::string_view address = {}) {
  std::string body =
      "<form method=\"post\" class=\"sheet\" action=\"/import\" enctype=\"multipart/form-data\">" +
      TokenField(token) +
      "<h2>From a file</h2><p><label for=\"file\">Notification file</label> <input type=\"file\" "
      "id=\"file\" name=\"file\" accept=\".vlm\" required autofocus></p>"
      "<div class=\"buttons\"><button type=\"submit\" class=\"default\">Show what it will do"
      "</button></div></form>";
  body += "<form method=\"post\" class=\"sheet\" action=\"/import/url\">" + TokenField(token) +
          "<h2>From a web address</h2><p><label for=\"address\">Web address</label> <input "
          "type=\"url\" id=\"address\" name=\"address\" size=\"60\" required "
          "placeholder=\"https://\" value=\"" +
          HtmlEscape(address) +
          "\"></p>"
          "<div class=\"buttons\"><button type=\"submit\">Download and show what it will do"
          "</button></div></form>";
  body +=
      "<p class=\"hint\">Nothing is saved yet: a notification that asks questions shows "
      "them first, then the next page shows what the notification will do.</p>"
      "<div class=\"buttons\"><a class=\"button\" href=\"/\">Cancel</a></div>";
  return RenderPage("Import a notification", body, token, notice);
}

// After the wizards: what the notification will do, with the command that saves it.
void ShowSummary(ImportState& st, std::string text, Response& res) {
  ImportPreview preview;
  std::string error;
  // A text that fails to preview goes back to the import page with the preview's error.
  if (!PreviewImport(*st.host, text, &preview, &error)) {
    SendHtml(res, ImportPage(*st.token, {error, true}));
    return;
  }
  const AlertSummary summary =
      SummarizeAlert(preview.record, *st.host->plugins, std::move(preview.written_files));
  std::string pending_id;
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    // The text stays here and only its id goes into the page; the preview's record id is kept so
    // that ImportAlert saves under the same id the summary showed.
    pending_id = st.Remember(std::move(text), preview.record.id);
  }
  SendHtml(res, ImportSummaryPage(preview.record, summary, pending_id, *st.token));
}

// Moves on to the page wizard, or to the end when the text has none.
void EnterPageStage(Session& session) {
  session.pages = ReadWizardPages(session.text);
  session.current = 0;
  session.stage = session.pages.empty() ? Stage::kDone : Stage::kPages;
}

// The folder is named after the session id, so two wizards never share files. When the wizard has
// no pages or the folder cannot be made, page_names stays empty and StartImport skips the HTML
// stage.
void WritePageFiles(ImportState& st, Session& session) {
  const HtmlWizard wizard = ReadHtmlWizard(session.text);
  session.pre_replacements = wizard.pre_replacements;
  session.folder = JoinPath(st.host->folders.temp, "wizard_" + session.id);
  if (wizard.pages.empty() || !st.disk().MakeDirs(session.folder, nullptr)) return;
  for (const HtmlWizardPage& page : wizard.pages) {
    // A page that cannot be written is left out; so is a name that would
    // leave the folder.
    if (!IsUsablePageName(page.name) ||
        !st.disk().WriteFile(JoinPath(session.folder, page.name), page.content, nullptr)) {
      continue;
    }
    // A repeated name is listed once; its later content has already overwritten the file.
    if (std::find(session.page_names.begin(), session.page_names.end(), page.name) ==
        session.page_names.end()) {
      session.page_names.push_back(page.name);
    }
  }
}

// Starts the wizards of an import text, or shows its summary at once.
void StartImport(ImportState& st, std::string text, std::string source, Response& res) {
  if (!HasConfigWizard(text)) {
    ShowSummary(st, std::move(text), res);
    return;
  }
  auto session = std::make_shared<Session>();
  session->id = NewId();
  session->text = std::move(text);
  session->source = std::move(source);
  WritePageFiles(st, *session);
  // No page was written: the empty folder is removed and the questions read from the text come
  // next.
  if (session->page_names.empty()) {
    st.DeletePageFiles(*session);
    EnterPageStage(*session);
  }
  // Both stages empty: the summary shows now and no session is kept.
  if (session->stage == Stage::kDone) {
    ShowSummary(st, std::move(session->text), res);
    return;
  }
  // Taken before the move below, which empties session.
  const std::string where = WizardPath(*session);
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.Keep(std::move(session));
  }
  // The browser follows to ShowWizard, which picks the page for the session's stage.
  SeeOther(res, where);
}

void FinishHtmlStage(ImportState& st, Session& session) {
  // The answers go into the text before the page questions are read from it, so the page stage
  // sees the answered text; the files are deleted first, since the stage is no longer kHtml.
  session.text = ApplyHtmlAnswers(session.text, session.answers);
  st.DeletePageFiles(session);
  EnterPageStage(session);
}

std::string PageWizardPage(const Session& session, std::string_view token,
                           const PageNotice& notice) {
  const WizardPage& page = session.pages[session.current];
  const size_t count = session.pages.size();
  // On the last question the default button reads Finish; AnswerPage then applies all answers
  // instead of moving on.
  const bool last = session.current + 1 == count;
  std::string body = "<p class=\"subject\">" + HtmlEscape(session.source) + "</p>";
  body += "<form method=\"post\" class=\"sheet config-wizard\" action=\"" +
          HtmlEscape(WizardPath(session, "/page")) + "\">" + TokenField(token) +
          "<input type=\"hidden\" name=\"page\" value=\"" + std::to_string(session.current) + "\">";
  // The counter appears only with two or more questions, as in "Question 2 of 3".
  if (count > 1) {
    body += "<p class=\"wizard-step\">" +
            StrPrintf("Question %zu of %zu", session.current + 1, count) + "</p>";
  }
  body += "<p><label for=\"answer\" class=\"wizard-question\">" + HtmlEscape(page.question) +
          "</label></p><p><input type=\"text\" id=\"answer\" name=\"answer\" size=\"60\" "
          "autocomplete=\"off\" autofocus value=\"" +
          HtmlEscape(page.answer) + "\"></p>";
  // The default button comes first, so that Enter means Next or Finish;
  // the stylesheet shows Back before it.
  body +=
      "<div class=\"buttons wizard-buttons\"><button type=\"submit\" name=\"action\" "
      "value=\"next\" class=\"default\">" +
      std::string(last ? "Finish" : "Next &gt;") + "</button>";
  if (session.current > 0) {
    body +=
        "<button type=\"submit\" name=\"action\" value=\"back\" class=\"back\">"
        "&lt; Back</button>";
  }
  body +=
      "<button type=\"submit\" name=\"action\" value=\"cancel\" class=\"wizard-cancel\" "
      "data-ask=\"" +
      HtmlEscape(Message(msg::kWizardCancelQuestion)) +
      "\" data-cancel-form=\"wizard-cancel\">Cancel</button></div></form>";
  // A form of its own, with no fields, named by the Cancel button's data-cancel-form.
  body += "<form method=\"post\" id=\"wizard-cancel\" action=\"" +
          HtmlEscape(WizardPath(session, "/cancel")) + "\">" + TokenField(token) + "</form>";
  body += "<script src=\"/look/wizard.js\" defer></script>";
  return RenderPage(Message(msg::kWizardCaption), body, token, notice);
}

// Yes posts to the cancel address; No links back to the wizard, which shows the same question with
// the answer kept by AnswerPage.
std::string CancelQuestionPage(const Session& session, std::string_view token) {
  std::string body = "<p class=\"question\">" + HtmlEscape(Message(msg::kWizardCancelQuestion)) +
                     "</p><div class=\"buttons\"><form method=\"post\" class=\"inline\" action=\"" +
                     HtmlEscape(WizardPath(session, "/cancel")) + "\">" + TokenField(token) +
                     "<button type=\"submit\" class=\"default\" autofocus>Yes</button></form>"
                     "<a class=\"button\" href=\"" +
                     HtmlEscape(WizardPath(session)) + "\">No</a></div>";
  return RenderPage(Message(msg::kWizardCaption), body, token);
}

std::string HtmlWizardPage(const Session& session, std::string_view token) {
  // page_names is never empty in kHtml, since StartImport leaves that stage when no page was
  // written, so front() always names the first page.
  const std::string frame = std::string(kFramePrefix) + UrlSegment(session.id) + "/" +
                            UrlSegment(session.page_names.front());
  std::string body = "<p class=\"subject\">" + HtmlEscape(session.source) + "</p>";
  body +=
      "<iframe id=\"wizard-frame\" class=\"wizard-frame\" sandbox=\"allow-scripts "
      "allow-forms\" referrerpolicy=\"no-referrer\" title=\"Configuration wizard\" src=\"" +
      HtmlEscape(frame) + "\"></iframe>";
  body +=
      "<div class=\"buttons\"><form method=\"post\" id=\"wizard-cancel\" class=\"inline\" "
      "action=\"" +
      HtmlEscape(WizardPath(session, "/cancel")) + "\" data-confirm=\"" +
      HtmlEscape(Message(msg::kHtmlWizardCancelQuestion)) + "\">" + TokenField(token) +
      "<button type=\"submit\">Cancel</button></form></div>";
  // The hidden block gives the page's script the state, next and resume addresses and the cancel
  // question.
  body += "<div id=\"html-wizard\" hidden data-state=\"" +
          HtmlEscape(WizardPath(session, "/state")) + "\" data-next=\"" +
          HtmlEscape(WizardPath(session)) + "\" data-resume=\"" +
          HtmlEscape(WizardPath(session, "/resume")) + "\" data-question=\"" +
          HtmlEscape(Message(msg::kHtmlWizardCancelQuestion)) + "\"></div>";
  body += "<script src=\"/look/wizard.js\" defer></script>";
  return RenderPage(Message(msg::kWizardCaption), body, token);
}

void SendWizardGone(ImportState& st, Response& res) {
  SendHtml(res, ImportPage(*st.token, {Message(msg::kWizardGone), true}), 404);
}

// ---- The frame: a publisher's pages, and what their navigations mean ----

void SendFramePage(Response& res, const std::string& contents) {
  // Both headers are erased before being set, so the frame carries only this policy and not one
  // already on the response.
  res.headers.erase("Content-Security-Policy");
  res.headers.erase("X-Frame-Options");
  res.set_header("Content-Security-Policy", kFramePolicy);
  // SAMEORIGIN lets the wizard page, served from our own origin, hold this frame.
  res.set_header("X-Frame-Options", "SAMEORIGIN");
  // The page says its own character set.
  res.set_content(contents, "text/html");
}

void FrameNavigation(ImportState& st, const httplib::Request& req, Response& res) {
  // Only navigations of the frame count; a picture or a script the page
  // asks for is not one.
  if (req.has_header("Sec-Fetch-Mode") && req.get_header_value("Sec-Fetch-Mode") != "navigate") {
    res.status = 404;
    return;
  }
  std::lock_guard<std::mutex> guard(st.mutex);
  // matches[1] is the session id and matches[2] the page name from the frame address.
  const std::shared_ptr<Session> session = st.Find(req.matches[1]);
  if (session == nullptr || session->stage != Stage::kHtml) {
    res.status = 404;
    return;
  }
  const std::string name = req.matches[2];
  // A name counts only when it is listed and its file still exists in the session's folder.
  const bool names_page = std::find(session->page_names.begin(), session->page_names.end(), name) !=
                              session->page_names.end() &&
                          st.disk().FileExists(JoinPath(session->folder, name));
  const WizardNavigation verdict = ClassifyWizardNavigation(req.target, names_page);
  if (verdict == WizardNavigation::kAskCancel) {
    // The main window asks; the frame stays where it is.
    session->cancel_asked = true;
    // 204 sends no content, so the frame stays on its page while the main window asks.
    res.status = 204;
    return;
  }
  if (req.method == "POST") {
    // Posted fields are recorded before the finish check, so the last page's answers count.
    ApplyWizardSubmission(req.body, session->pre_replacements, &session->answers);
  }
  if (verdict == WizardNavigation::kFinish) {
    // The main window learns of this through WizardState, which then reports finished.
    FinishHtmlStage(st, *session);
    res.status = 204;
    return;
  }
  std::string contents;
  if (!names_page ||
      !st.disk().ReadFile(JoinPath(session->folder, name), kMaxFileText, &contents, nullptr)) {
    // An unknown or unreadable page gets 204 as well, and the frame stays where it is.
    res.status = 204;  // a step back the browser takes by itself
    return;
  }
  SendFramePage(res, contents);
}

// ---- The main window's side ----

void WizardState(ImportState& st, const httplib::Request& req, Response& res) {
  std::lock_guard<std::mutex> guard(st.mutex);
  const std::shared_ptr<Session> session = st.Find(req.matches[1]);
  const char* state = "gone";
  if (session != nullptr) {
    // Any stage past kHtml reports finished; within kHtml a pending cancel request outranks
    // running.
    state = session->stage != Stage::kHtml ? "finished"
            : session->cancel_asked        ? "ask-cancel"
                                           : "running";
  }
  res.set_content(std::string("{\"state\":\"") + state + "\"}", "application/json");
}

void ShowWizard(ImportState& st, const httplib::Request& req, Response& res) {
  // A unique_lock, because the mutex is released before SendWizardGone and ShowSummary;
  // ShowSummary locks it again, and a std::mutex held twice by one thread deadlocks.
  std::unique_lock<std::mutex> guard(st.mutex);
  const std::shared_ptr<Session> session = st.Find(req.matches[1]);
  if (session == nullptr) {
    guard.unlock();
    SendWizardGone(st, res);
    return;
  }
  switch (session->stage) {
    case Stage::kHtml:
      SendHtml(res, HtmlWizardPage(*session, *st.token));
      // SendHtml's policy is replaced with one that also allows the frame.
      res.headers.erase("Content-Security-Policy");
      res.set_header("Content-Security-Policy", kHtmlWizardPolicy);
      return;
    case Stage::kPages: SendHtml(res, PageWizardPage(*session, *st.token, {})); return;
    case Stage::kDone: {
      // The text is moved out before Drop discards the session.
      std::string text = std::move(session->text);
      st.Drop(session);
      guard.unlock();
      ShowSummary(st, std::move(text), res);
      return;
    }
  }
}

void AnswerPage(ImportState& st, const httplib::Request& req, Response& res) {
  std::unique_lock<std::mutex> guard(st.mutex);
  const std::shared_ptr<Session> session = st.Find(req.matches[1]);
  if (session == nullptr || session->stage != Stage::kPages) {
    guard.unlock();
    SendWizardGone(st, res);
    return;
  }
  const std::string action = req.get_param_value("action");
  // A page sent from another tab or an older copy of this one shows the
  // wizard where it really is.
  if (ReadInt(req.get_param_value("page")) != static_cast<int>(session->current)) {
    SeeOther(res, WizardPath(*session));
    return;
  }
  WizardPage& page = session->pages[session->current];
  const std::string answer = req.get_param_value("answer");
  if (action == "cancel") {
    // The typed answer is kept, so answering No shows it again.
    page.answer = answer;
    SendHtml(res, CancelQuestionPage(*session, *st.token));
    return;
  }
  if (action == "back") {
    page.answer = answer;
    // Back keeps the typed answer unchecked and never goes below the first question.
    if (session->current > 0) --session->current;
    SeeOther(res, WizardPath(*session));
    return;
  }
  if (!WizardAnswerAccepted(page, answer)) {
    // A refused answer is cleared and the same question is shown again with a notice.
    page.answer.clear();
    SendHtml(res, PageWizardPage(*session, *st.token, {Message(msg::kWizardEmptyAnswer), true}));
    return;
  }
  page.answer = answer;
  if (session->current + 1 < session->pages.size()) {
    ++session->current;
    SeeOther(res, WizardPath(*session));
    return;
  }
  // All stored answers go into the text at once, then the session is dropped before the summary.
  std::string text = ApplyWizardAnswers(session->text, session->pages);
  st.Drop(session);
  guard.unlock();
  ShowSummary(st, std::move(text), res);
}

void CancelWizard(ImportState& st, const httplib::Request& req, Response& res) {
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    // A session already gone still gets the cancelled page.
    if (const std::shared_ptr<Session> session = st.Find(req.matches[1])) st.Drop(session);
  }
  SendHtml(res, ImportPage(*st.token, {Message(msg::kWizardCancelled), true}));
}

void ResumeWizard(ImportState& st, const httplib::Request& req, Response& res) {
  std::lock_guard<std::mutex> guard(st.mutex);
  if (const std::shared_ptr<Session> session = st.Find(req.matches[1])) {
    session->cancel_asked = false;
  }
  res.status = 204;
}

// ---- Where imports come from ----

void ImportUpload(ImportState& st, const httplib::Request& req, Response& res) {
  // A missing or empty file asks the user to choose one.
  if (!req.has_file("file") || req.get_file_value("file").content.empty()) {
    SendHtml(res, ImportPage(*st.token, {Message(msg::kUiChooseFile), true}));
    return;
  }
  const httplib::MultipartFormData& file = req.get_file_value("file");
  if (file.content.size() > kMaxFileText) {
    SendHtml(res, ImportPage(
                      *st.token,
                      {FormatMessage(msg::kUiFileTooLarge, static_cast<int>(kMaxFileText)), true}));
    return;
  }
  StartImport(st, UploadedAlertText(file.content), file.filename, res);
}

bool IsWebAddress(std::string_view address) {
  const std::string lower = LowerAscii(address.substr(0, 8));
  return (lower.rfind("http://", 0) == 0 && address.size() > 7) ||
         (lower.rfind("https://", 0) == 0 && address.size() > 8);
}

void ImportFromAddress(ImportState& st, const httplib::Request& req, Response& res) {
  const std::string address = req.get_param_value("address");
  if (!IsWebAddress(address)) {
    SendHtml(res, ImportPage(*st.token, {Message(msg::kImportNeedsWebAddress), true}, address));
    return;
  }
  HttpCall call;
  call.url = address;
  HttpOptions options;
  // The whole download is limited to 30 seconds.
  options.total_timeout = std::chrono::seconds(30);
  HttpResult result = PerformHttp(call, options);
  // A nonzero result is a message id, shown inside the download failure text.
  if (result.result != 0) {
    SendHtml(res,
             ImportPage(*st.token,
                        {FormatMessage(msg::kImportDownloadFailed, Message(result.result)), true},
                        address));
    return;
  }
  if (!result.body.empty()) result.body.pop_back();  // the terminating zero
  // The size is checked after the terminating zero is removed, so a body of exactly kMaxFileText
  // bytes is accepted.
  if (result.body.size() > kMaxFileText) {
    SendHtml(res,
             ImportPage(*st.token,
                        {FormatMessage(msg::kUiFileTooLarge, static_cast<int>(kMaxFileText)), true},
                        address));
    return;
  }
  // An empty body is refused as a malformed configuration.
  if (result.body.empty()) {
    SendHtml(res,
             ImportPage(*st.token, {FormatMessage(msg::kImportMalformed, "alert_config"), true},
                        address));
    return;
  }
  StartImport(st, UploadedAlertText(result.body), address, res);
}

void ImportHanded(ImportState& st, const httplib::Request& req, Response& res) {
  HandedImport handed;
  // No inbox, or an id already taken or pushed out, answers 404.
  if (st.host->inbox == nullptr || !st.host->inbox->Take(req.matches[1], &handed)) {
    SendHtml(res, ImportPage(*st.token, {Message(msg::kUiImportGone), true}), 404);
    return;
  }
  StartImport(st, std::move(handed.text), std::move(handed.source), res);
}

void ImportConfirm(ImportState& st, const httplib::Request& req, Response& res) {
  std::string text;
  std::string alert_id;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    found = st.TakePending(req.get_param_value("pending"), &text, &alert_id);
  }
  if (!found) {
    SendHtml(res, ImportPage(*st.token, {Message(msg::kUiImportGone), true}));
    return;
  }
  AlertRecord saved;
  std::string error;
  // Held until the response is set, so the save does not overlap the window's other commands.
  std::lock_guard<std::mutex> changing(*st.command_mutex);
  if (!ImportAlert(*st.host, text, &saved, &error, alert_id)) {
    SendHtml(res, ImportPage(*st.token, {error, true}));
    return;
  }
  // The flash message shows on the list page the browser is sent to.
  st.flash(FormatMessage(msg::kImportSaved, saved.name.c_str()), false);
  SeeOther(res, "/");
}

}  // namespace

bool IsWizardFramePath(std::string_view path) { return path.rfind(kFramePrefix, 0) == 0; }

ImportPages MakeImportPages(PageContext& context) {
  // Every handler holds the shared state, so it lives as long as any of them.
  auto st = std::make_shared<ImportState>(context);
  // bind turns each plain handler into a request callback that passes the shared state.
  auto bind = [st](void (*handler)(ImportState&, const httplib::Request&, Response&)) {
    return [st, handler](const httplib::Request& req, Response& res) { handler(*st, req, res); };
  };
  ImportPages pages;
  pages.show = [st](const httplib::Request&, Response& res) {
    SendHtml(res, ImportPage(*st->token, {}));
  };
  pages.upload = bind(&ImportUpload);
  pages.from_address = bind(&ImportFromAddress);
  pages.confirm = bind(&ImportConfirm);
  pages.handed = bind(&ImportHanded);
  pages.show_wizard = bind(&ShowWizard);
  pages.wizard_state = bind(&WizardState);
  pages.answer_page = bind(&AnswerPage);
  pages.cancel_wizard = bind(&CancelWizard);
  pages.resume_wizard = bind(&ResumeWizard);
  pages.frame = bind(&FrameNavigation);
  // Lets callers start an import from a text they already hold, with the same wizard and summary
  // path.
  pages.start = [st](std::string text, std::string source, Response& res) {
    StartImport(*st, std::move(text), std::move(source), res);
  };
  return pages;
}

}  // namespace vlm
