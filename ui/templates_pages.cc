// "Create from template": the list of built-in templates, the calendar
// reminder's setup and the service notifications.
#include <memory>

#include "engine/alert_file.h"
#include "engine/alert_import.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"
#include "settings/settings_store.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/schedule_form.h"
#include "ui/setup_messages.h"
#include "ui/setup_pages.h"
#include "ui/templates.h"

namespace vlm {
namespace {

using httplib::Response;

// The older layout keeps names this long.
constexpr size_t kReminderNameLimit = 98;

// Copies the context's pointers and flash callback, plus the import starter. The handlers
// dereference `token` at each request, so they see its value at that moment. Everything the
// pointers reach must outlive the handlers built in MakeTemplatePages.
struct TemplateState {
  explicit TemplateState(const PageContext& r, ImportStarter start)
      : host(r.host),
        token(r.token),
        flash(r.flash),
        command_mutex(r.command_mutex),
        start_import(std::move(start)) {}
  WebUiHost* host;
  const std::string* token;
  std::function<void(std::string, bool)> flash;
  std::mutex* command_mutex;
  ImportStarter start_import;
};

// Builds the list page. The first two links lead to the mail setup and the reminder form. After
// them comes one POST button per service kind, from kFirstServiceKind through kLastServiceKind
// inclusive, each posting to /templates/service/<kind> with the token.
std::string TemplatesPage(std::string_view token, const PageNotice& notice) {
  std::string body = "<ul class=\"templates\">";
  body +=
      "<li><a class=\"template\" href=\"/setup/mail\"><strong>E-mail notification</strong>"
      "<span>Watches a POP3 mailbox and tells you about new messages.</span></a></li>";
  body +=
      "<li><a class=\"template\" href=\"/templates/reminder\"><strong>Calendar reminder"
      "</strong><span>Shows a text of yours on the days you choose.</span></a></li></ul>";
  body +=
      "<h2>Service notifications</h2><p class=\"hint\">Something new each day from the "
      "notification service: you see what it will do before it is added.</p>"
      "<div class=\"toolbar services\">";
  for (int kind = kFirstServiceKind; kind <= kLastServiceKind; ++kind) {
    body += PostButton("/templates/service/" + std::to_string(kind), ServiceName(kind), token);
  }
  body += "</div>";
  return RenderPage("Create from template", body, token, notice);
}

// Integer division drops the part hour and one is added, so a `now` of 10:20 gives a start of
// 11:00, and a `now` of exactly 10:00 also gives 11:00. The end is one second before
// StartOfDay(start) plus 366 days.
ScheduleRecord DefaultReminderSchedule() {
  ScheduleRecord s;
  // From the next full hour on, for a year; the window ends with the day.
  const TimeStamp now = Now();
  const TimeStamp hour = 3600 * kTicksPerSecond;
  s.start = (now / hour + 1) * hour;
  s.end = StartOfDay(s.start) + 366 * kTicksPerDay - kTicksPerSecond;
  s.type = kScheduleDaily;
  s.show_type = kScheduleDaily;
  s.interval = 1;
  return s;
}

// Serves both the empty first form and the re-shown form after a refusal. Name and text are
// escaped. The 98 in maxlength matches kReminderNameLimit, though only the browser enforces it
// there.
std::string ReminderPage(std::string_view name, std::string_view text,
                         const ScheduleRecord& schedule, std::string_view token,
                         const PageNotice& notice) {
  std::string body =
      "<form method=\"post\" class=\"sheet reminder\" action=\"/templates/reminder\">" +
      std::string(TokenField(token));
  body +=
      "<fieldset><legend>Reminder</legend><p class=\"field\"><label for=\"name\">Name</label> "
      "<input type=\"text\" id=\"name\" name=\"name\" size=\"40\" maxlength=\"98\" required "
      "autofocus value=\"" +
      HtmlEscape(name) +
      "\"></p><p class=\"field\"><label "
      "for=\"text\">Text</label><br><textarea id=\"text\" name=\"text\" rows=\"5\" "
      "cols=\"60\" required>" +
      HtmlEscape(text) + "</textarea></p></fieldset>";
  body += ScheduleFields(schedule);
  body +=
      "<div class=\"buttons\"><button type=\"submit\" class=\"default\">OK</button>"
      "<a class=\"button\" href=\"/templates\">Cancel</a></div></form>";
  return RenderPage("Calendar Reminder Setup", body, token, notice);
}

// Validates first, then writes the reminder's text file, builds the record from the template text,
// and saves it under the commands' lock. Each failure re-renders the form with what was typed and
// the schedule as read, so nothing entered is lost. Files written before a later failure are
// removed again.
void SubmitReminder(TemplateState& st, const httplib::Request& req, Response& res) {
  const std::string name = req.get_param_value("name");
  const std::string text = req.get_param_value("text");
  // Unread or missing fields fall back to the default schedule. `check.message` can be set even
  // when the schedule is accepted; it is then added to the success notice.
  const ScheduleCheck check = ReadScheduleForm(req.params, DefaultReminderSchedule());
  // Returns void, so `return refuse(...)` both answers and ends the handler.
  auto refuse = [&](const std::string& message) {
    SendHtml(res, ReminderPage(name, text, check.schedule, *st.token, {message, true}));
  };
  if (name.empty()) return refuse(Message(msg::kReminderNoName));
  if (text.empty()) return refuse(Message(msg::kReminderNoText));
  if (!check.accepted) return refuse(check.message);

  Disk& disk = *st.host->store.disk;
  const std::string& temp = st.host->folders.temp;
  const std::string id = NewId();
  // In the reminder's own folder, recorded as made by it, so that deleting
  // the reminder removes it.
  std::string file;
  std::string error;
  // The file is written before the record exists because the template text names the file's path.
  if (!WriteMadeFile(disk, temp, id, "reminder.txt", text, &file, &error)) {
    return refuse(FormatMessage(msg::kReminderCannotWrite,
                                JoinPath(MadeFilesFolder(temp, id), "reminder.txt").c_str(),
                                error.c_str()));
  }
  AlertRecord record;
  // The parsed record must keep the generated id, since the made files folder is keyed by it.
  // Otherwise the file just written is removed.
  if (!ParseAlertText(ReminderTemplateText(id, name, file), false, st.host->store.default_delivery,
                      &record, &error) ||
      record.id != id) {
    RemoveAllMadeFiles(disk, temp, id);
    return refuse(FormatMessage(msg::kImportMalformed, error.c_str()));
  }
  // Cuts the name to its first 98 bytes even when the form's limit was bypassed.
  record.name = name.substr(0, kReminderNameLimit);
  record.schedule = check.schedule;
  record.schedule.create_time = Now();
  // The text file goes with the reminder when it is deleted.
  record.script_delete = file + "|";
  {
    // Holds the lock over both the save and the engine update, so list commands cannot run between
    // them.
    std::lock_guard<std::mutex> changing(*st.command_mutex);
    if (!SaveAlert(st.host->store, record, st.host->folders.data, &error)) {
      RemoveAllMadeFiles(disk, temp, id);
      return refuse(FormatMessage(msg::kUiCannotSave, error.c_str()));
    }
    // Without an engine the reminder is only saved.
    if (st.host->engine != nullptr) st.host->engine->Update(record);
  }
  std::string notice = FormatMessage(msg::kTemplateCreated, record.name.c_str());
  if (!check.message.empty()) notice += "\n" + check.message;
  st.flash(std::move(notice), false);
  // Redirects to the list, so reloading does not submit the form again.
  SeeOther(res, "/");
}

// Reads the kind from the route's first capture; a kind that ServiceName does not know gets the
// list page with an error and status 404. A missing registry, setting or an empty URL shows the
// list with an error and the default status. Otherwise start_import gets template text with a
// fresh id and answers the request itself.
void CreateService(TemplateState& st, const httplib::Request& req, Response& res) {
  const int kind = ReadInt(req.matches[1].str());
  if (ServiceName(kind).empty()) {
    SendHtml(res, TemplatesPage(*st.token, {Message(msg::kNoSuchService), true}), 404);
    return;
  }
  std::string service_url;
  if (st.host->registry == nullptr ||
      !st.host->registry->GetValue(SettingsKey("options"), "serviceUrl", &service_url) ||
      service_url.empty()) {
    SendHtml(res, TemplatesPage(*st.token, {Message(msg::kServiceUrlMissing), true}));
    return;
  }
  st.start_import(ServiceTemplateText(NewId(), kind, ServiceAddress(service_url)),
                  ServiceName(kind), res);
}

}  // namespace

// One TemplateState is shared through a shared_ptr by all four handlers, so it lives as long as
// any copy of them.
TemplatePages MakeTemplatePages(PageContext& context, const ImportStarter& start_import) {
  auto st = std::make_shared<TemplateState>(context, start_import);
  TemplatePages pages;
  pages.list = [st](const httplib::Request&, Response& res) {
    SendHtml(res, TemplatesPage(*st->token, {}));
  };
  pages.reminder = [st](const httplib::Request&, Response& res) {
    SendHtml(res, ReminderPage("", "", DefaultReminderSchedule(), *st->token, {}));
  };
  pages.create_reminder = [st](const httplib::Request& req, Response& res) {
    SubmitReminder(*st, req, res);
  };
  pages.create_service = [st](const httplib::Request& req, Response& res) {
    CreateService(*st, req, res);
  };
  return pages;
}

}  // namespace vlm
