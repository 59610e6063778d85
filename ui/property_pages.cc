/*
 * Serves the property sheets of one stored notification as HTML tabs and saves what each tab
 * posts. PropertyPages loads the record named by the route's first match. Sheet renders the panel
 * for the tab, and SheetFrame wraps it with the toolbar, the tab row and the parts the publisher
 * keeps. Submit takes the command mutex and copies the record into `shown`, fills the copy from
 * the posted fields and calls the tab's save command; success redirects with ?saved=1, anything
 * else redraws the tab from `shown` with the error. The two delivery slots get pages of their own
 * through ShowSlot and SubmitSlot.
 */
#include "ui/property_pages.h"

#include <httplib.h>

#include "engine/alert_file.h"
#include "history/history_recorder.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "ui/alert_commands.h"
#include "ui/condition_form.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/pages.h"
#include "ui/property_sheets.h"
#include "ui/publisher_update.h"
#include "ui/push_forms.h"
#include "ui/schedule_form.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

using httplib::Request;
using httplib::Response;

// A tab's path segment, also compared with the routed tab name, and its visible text.
struct Tab {
  const char* name;
  const char* label;
};
// Order here is the order of the tab row. The names must match the branches in Sheet and Submit,
// because Sheet draws the failure panel for any name it does not recognise.
constexpr Tab kTabs[] = {
    {"information", "Information"},   {"status", "Status"},
    {"schedule", "Schedule"},         {"tests", "Tests"},
    {"delivery", "Delivery options"}, {"failure", "Failure notice"},
};

// Upper bounds for the number fields, used both as the input's max attribute and again by
// ReadWholeNumber when the form is posted; kMaxMinutes is 366 × 1440.
constexpr int kMaxCount = 999'999;
constexpr int kMaxRetries = 100;
constexpr int kMaxMinutes = 527'040;  // a leap year
// One day in minutes, the longest check interval accepted.
constexpr int kMaxPollMinutes = 1440;

// Example: id "a1" with tab "tests" gives /alert/a1/properties/tests; with no tab the path ends at
// /properties.
std::string SheetPath(const AlertRecord& record, std::string_view tab = {}) {
  std::string path = "/alert/" + UrlSegment(record.id) + "/properties";
  if (!tab.empty()) path += "/" + std::string(tab);
  return path;
}

// Only the value is escaped, so `name` must be a literal without quotes or markup.
std::string Hidden(const char* name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEscape(value) +
         "\">";
}

// Enter in a text field submits with the form's first button: this one.
std::string DefaultButton(const char* value) {
  // Hidden from sight and from the tab order, it still carries its action. Enter then sends, say,
  // action=frequency on the tests tab instead of whichever visible button comes first.
  return std::string("<button type=\"submit\" name=\"action\" value=\"") + value +
         "\" class=\"sr\" tabindex=\"-1\" aria-hidden=\"true\">Save</button>";
}

// The Cancel link always leads to the information tab, whichever tab the form belongs to.
std::string SaveButtons(const AlertRecord& record) {
  return "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"save\" "
         "class=\"default\">Save</button><a class=\"button\" data-cancel href=\"" +
         HtmlEscape(SheetPath(record, "information")) + "\">Cancel</a></div>";
}

// Posts back to the tab's own path with the token field, so Submit learns the tab from the route
// rather than from a form field.
std::string FormStart(const AlertRecord& record, std::string_view tab, std::string_view token) {
  return "<form method=\"post\" class=\"sheet\" action=\"" + HtmlEscape(SheetPath(record, tab)) +
         "\">" + TokenField(token);
}

// Name, label and hint are written unescaped and must be literals. The min and max attributes only
// guide the browser; Submit checks the same range again.
std::string NumberField(const char* name, const char* label, int value, int max, const char* hint) {
  return std::string("<p><label for=\"") + name + "\">" + label +
         "</label> <input type=\"number\" class=\"short\" id=\"" + name + "\" name=\"" + name +
         "\" min=\"0\" max=\"" + std::to_string(max) + "\" value=\"" + std::to_string(value) +
         "\"> <span class=\"hint\">" + hint + "</span></p>";
}

// A stamp of 0 stands for no such moment and is shown as `none`.
std::string When(TimeStamp stamp, const char* none) {
  return stamp == 0 ? none : FormatTimeStamp(stamp);
}

// The frame of every tab: the notification's name, its commands and the tabs.
std::string SheetFrame(const AlertRecord& record, std::string_view tab, std::string_view token,
                       const std::string& panel, const PageNotice& notice) {
  std::string body = "<p class=\"subject\">" + HtmlEscape(record.name) + "</p>";
  body += "<div class=\"toolbar\">" +
          PostButton("/alert/" + UrlSegment(record.id) + "/test", "Test", token) +
          "<a class=\"button\" href=\"/alert/" + HtmlEscape(UrlSegment(record.id)) +
          "/export\" download>Export</a>" + IncludeSecretsBox() +
          " <a class=\"button\" href=\"/alert/" + HtmlEscape(UrlSegment(record.id)) +
          "/history\">History</a> <a class=\"button\" href=\"/\">Back to the list</a>"
          "</div>";
  body += "<nav class=\"tabs sheet-tabs\" aria-label=\"Property sheets\">";
  // The tab equal to `tab` gets the current class and aria-current; a tab name matching none of
  // them marks no tab.
  for (const Tab& t : kTabs) {
    const bool current = tab == t.name;
    body += "<a class=\"tab" + std::string(current ? " current\" aria-current=\"page" : "") +
            "\" href=\"" + HtmlEscape(SheetPath(record, t.name)) + "\">" + t.label + "</a>";
  }
  body += "</nav>";
  // Said before the user tries: changes to these parts are refused.
  std::string kept;
  // Collects, in this fixed order, the parts this record's publisher keeps. For example, source
  // and sender give "the information source, the sender".
  for (const auto& [bit, part] : {std::pair{kProtectSource, "the information source"},
                                  {kProtectConditions, "the tests"},
                                  {kProtectFormat, "the formatter"},
                                  {kProtectStartDate, "the start date"},
                                  {kProtectSender, "the sender"}}) {
    if (KeptByPublisher(record, bit)) kept += std::string(kept.empty() ? "" : ", ") + part;
  }
  if (!kept.empty()) {
    body += "<p class=\"hint\" id=\"kept-parts\">Kept by the publisher: " + kept + ".</p>";
  }
  // The panel is inserted as given; every panel builder escapes its own values.
  body += "<div class=\"tab-panel\">" + panel + "</div>";
  body += "<script src=\"/look/sheets.js\" defer></script>";
  return RenderPage("Properties", body, token, notice);
}

std::string InformationPanel(const WebUiHost& host, const AlertRecord& shown,
                             std::string_view token) {
  // The default button is placed before the slot editor's fields, so Enter saves instead of
  // triggering a button the editor may add.
  std::string out = FormStart(shown, "information", token) + DefaultButton("save");
  out +=
      "<fieldset><legend>Notification</legend><p><label for=\"alert_name\">Name</label> "
      "<input type=\"text\" id=\"alert_name\" name=\"alert_name\" size=\"50\" required "
      "autofocus value=\"" +
      HtmlEscape(shown.name) +
      "\"></p>"
      "<p><label for=\"alert_description\">Description</label><br><textarea "
      "id=\"alert_description\" name=\"alert_description\" rows=\"3\" cols=\"60\">" +
      HtmlEscape(shown.description) + "</textarea></p></fieldset>";
  // A source the publisher keeps is described, not offered for editing.
  out += "<fieldset><legend>Information source</legend><p class=\"description\">" +
         HtmlEscape(DescribeSlot(*host.plugins, shown.information_source)) + "</p>" +
         (KeptByPublisher(shown, kProtectSource)
              ? std::string()
              : SlotEditorFields(host, token, kInformationPlugin, shown.information_source)) +
         "</fieldset>";
  // The same form carries name, description and source, so one Save posts all three.
  return out + SaveButtons(shown) + "</form>";
}

// Returns the due time of the first queued job with this id, or 0 without an engine or a job.
// Because jobs come in due order, the first match is the earliest.
TimeStamp NextDue(const WebUiHost& host, const std::string& id) {
  if (host.engine == nullptr) return 0;
  for (const Job& job : host.engine->QueuedJobs()) {
    if (job.record.id == id) return job.due;  // jobs come in due order
  }
  return 0;
}

std::string StatusPanel(const WebUiHost& host, const AlertRecord& record, std::string_view token) {
  const AlertStatus& s = record.status;
  const TimeStamp due = NextDue(host, record.id);
  // Any nonzero stored state reads as disabled or done. With state 0, a queued job means active
  // and no job means done.
  const char* state = s.state != 0 ? "Disabled or done" : due != 0 ? "Active" : "Done";
  // Counts commas as entries, so "a,b," gives 2.
  const size_t remembered =
      static_cast<size_t>(std::count(s.sent_ones.begin(), s.sent_ones.end(), ','));
  std::string out = "<table class=\"sheet\"><tbody>";
  auto row = [&out](const char* label, const std::string& value) {
    out += std::string("<tr><th>") + label + "</th><td>" + HtmlEscape(value) + "</td></tr>";
  };
  row("State", state);
  // With no limit (0) only the count shows, e.g. "5"; with a limit of 10 it reads "5 of at most
  // 10".
  row("Alerts sent", std::to_string(s.sent_number) +
                         (record.send_limit > 0 ? " of at most " + std::to_string(record.send_limit)
                                                : std::string()));
  row("Last run", When(s.query_time, "Never"));
  row("Last sent", When(s.sent_time, "Never"));
  row("Next due", When(due, "-"));
  row("Created", When(record.schedule.create_time, "-"));
  row("Historic data", s.historic_data.empty() ? std::string("None")
                                               : std::to_string(s.historic_data.size()) +
                                                     " characters kept for change detection");
  row("Messages remembered", std::to_string(remembered) + " (duplicate check)");
  out += "</tbody></table><div class=\"buttons left\">";
  const std::string action = SheetPath(record, "status");
  // A single form whose hidden action follows the state: a stopped record offers enable, a running
  // one disable.
  out += "<form method=\"post\" class=\"inline\" action=\"" + HtmlEscape(action) + "\">" +
         TokenField(token) +
         (s.state != 0 ? Hidden("action", "enable") + "<button type=\"submit\">Enable</button>"
                       : Hidden("action", "disable") + "<button type=\"submit\">Disable</button>") +
         "</form>";
  // The run history is the user's record of what was seen: cleared only when
  // asked for as well.
  const bool history = host.history != nullptr;
  // The button is disabled only when there is no historic data and no history store. With a store
  // it stays usable, so the run history alone can be cleared.
  out += "<form method=\"post\" class=\"inline\" action=\"" + HtmlEscape(action) +
         "\" data-confirm=\"Clear the historic data? The next run counts every watched value as "
         "new.\">" +
         TokenField(token) + Hidden("action", "clear") +
         (history ? "<label><input type=\"checkbox\" name=\"history\" value=\"1\"> "
                    "Clear its run history too</label> "
                  : "") +
         "<button type=\"submit\"" + (s.historic_data.empty() && !history ? " disabled" : "") +
         ">Clear historic data</button></form></div>";
  return out;
}

std::string SchedulePanel(const AlertRecord& record, const ScheduleRecord& shown,
                          std::string_view token) {
  // Describes `shown`, so after a Check it reflects the schedule as typed rather than the stored
  // one. The second argument tells whether the notification has no tests.
  std::string out = "<p class=\"description\" id=\"schedule-description\">" +
                    HtmlEscape(DescribeSchedule(shown, record.tests.empty())) + "</p>";
  out += FormStart(record, "schedule", token) + DefaultButton("save") + ScheduleFields(shown);
  // Check posts action=check, which Submit answers by redrawing this tab with the check's message
  // and without saving.
  out +=
      "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"save\" "
      "class=\"default\">Save</button><button type=\"submit\" name=\"action\" "
      "value=\"check\">Check</button><a class=\"button\" data-cancel href=\"" +
      HtmlEscape(SheetPath(record, "information")) + "\">Cancel</a></div></form>";
  return out;
}

std::string TestsPanel(const WebUiHost& host, const AlertRecord& record, std::string_view token,
                       const TestsEditorState& state) {
  // The tests editor comes first, with forms of its own posting to the tests path. The frequency
  // form after it sends action=frequency, which Submit handles apart from every editor command.
  std::string out = TestsEditor(host, token, SheetPath(record, "tests"), record.tests, state);
  out += "<h2>Checking</h2>" + FormStart(record, "tests", token) + DefaultButton("frequency");
  // The browser's minimum is 1 here, matching the range Submit checks.
  out +=
      "<p><label for=\"query_frequency\">Check every</label> <input type=\"number\" "
      "class=\"short\" id=\"query_frequency\" name=\"query_frequency\" min=\"1\" max=\"" +
      std::to_string(kMaxPollMinutes) + "\" value=\"" + std::to_string(record.query_frequency) +
      "\"> minutes within the schedule's time window <button type=\"submit\" name=\"action\" "
      "value=\"frequency\">Save</button></p></form>";
  return out;
}

std::string DeliveryPanel(const WebUiHost& host, const AlertRecord& shown, std::string_view token) {
  std::string out = "<table class=\"sheet\"><tbody>";
  // The slots are only described here. Each links to its own page, delivery/format or
  // delivery/send, served by ShowSlot and SubmitSlot.
  const std::pair<const char*, const PluginSlot*> slots[] = {{"format", &shown.format},
                                                             {"send", &shown.send}};
  for (const auto& [which, slot] : slots) {
    out += std::string("<tr><th>") + (which == std::string("format") ? "Formatter" : "Sender") +
           "</th><td>" + HtmlEscape(DescribeSlot(*host.plugins, *slot)) +
           " <a class=\"button\" href=\"" +
           HtmlEscape(SheetPath(shown, std::string("delivery/") + which)) +
           "\">Change&hellip;</a></td></tr>";
  }
  out += "</tbody></table>";
  // Only the five numbers and the play file are posted by this form.
  out += FormStart(shown, "delivery", token) + DefaultButton("save") +
         "<fieldset><legend>Options</legend>";
  out += NumberField("send_limit", "Send at most", shown.send_limit, kMaxCount,
                     "alerts, then stop (0: no limit)");
  out += NumberField("duplicate_check", "Duplicate check", shown.duplicate_check, kMaxCount,
                     "recent messages remembered; one equal to them is not sent again (0: off)");
  out += NumberField("send_period", "Send period", shown.send_period, kMaxMinutes,
                     "minutes that must pass between two alerts");
  out += NumberField("info_gather_retry", "Gathering retries", shown.info_gather_retry, kMaxRetries,
                     "extra attempts to gather the information");
  out += NumberField("send_retry", "Sending retries", shown.send_retry, kMaxRetries,
                     "extra attempts to send");
  out +=
      "<p><label for=\"play_file\">Play file</label> <input type=\"text\" id=\"play_file\" "
      "name=\"play_file\" size=\"50\" spellcheck=\"false\" value=\"" +
      HtmlEscape(shown.play_file) +
      "\"> <span class=\"hint\">sound played with the "
      "alert</span></p></fieldset>";
  return out + SaveButtons(shown) + "</form>";
}

std::string SlotPage(const WebUiHost& host, const AlertRecord& record, const std::string& which,
                     const PluginSlot& shown, std::string_view token, const PageNotice& notice) {
  // Any `which` other than "format" is taken as the sender, both here and in ShowSlot and
  // SubmitSlot.
  const int kind = which == "format" ? kFormatPlugin : kSendPlugin;
  std::string panel = "<form method=\"post\" class=\"sheet\" action=\"" +
                      HtmlEscape(SheetPath(record, "delivery/" + which)) + "\">" +
                      TokenField(token) + DefaultButton("save");
  panel += "<fieldset><legend>" + std::string(kind == kFormatPlugin ? "Formatter" : "Sender") +
           "</legend>" + SlotEditorFields(host, token, kind, shown) + "</fieldset>";
  // Cancel returns to the delivery tab, not to the information tab used by the other sheets.
  panel +=
      "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"save\" "
      "class=\"default\">Save</button><a class=\"button\" data-cancel href=\"" +
      HtmlEscape(SheetPath(record, "delivery")) + "\">Cancel</a></div></form>";
  return SheetFrame(record, "delivery", token, panel, notice);
}

std::string FailurePanel(const WebUiHost& host, const AlertRecord& shown, std::string_view token) {
  // The failure sender's editor and the notice text share one form, so one Save posts both.
  std::string out = FormStart(shown, "failure", token) + DefaultButton("save");
  out += "<fieldset><legend>Failure notice sender</legend><p class=\"description\">" +
         HtmlEscape(DescribeSlot(*host.plugins, shown.fail_notice_config)) + "</p>" +
         SlotEditorFields(host, token, kSendPlugin, shown.fail_notice_config) + "</fieldset>";
  out +=
      "<fieldset><legend>Notice</legend><p><label for=\"fail_string\">Text of the "
      "notice</label><br><textarea id=\"fail_string\" name=\"fail_string\" rows=\"3\" "
      "cols=\"60\">" +
      HtmlEscape(shown.fail_string) +
      "</textarea><br><span class=\"hint\">"
      "Empty: the reason the run failed.</span></p><p><label class=\"choice\" "
      "for=\"fail_popup\"><input type=\"checkbox\" id=\"fail_popup\" name=\"fail_popup\" "
      "value=\"1\"" +
      std::string(shown.fail_notice ? " checked" : "") +
      "> Show the notice in a pop-up when the sender cannot deliver it</label></p></fieldset>";
  return out + SaveButtons(shown) + "</form>";
}

class PropertyPages {
 public:
  // `host_` is bound from routes.host, so the context must hold a host. MakePropertySheetPages
  // checks this before constructing.
  explicit PropertyPages(PageContext& routes) : routes_(routes), host_(*routes.host) {}

  void Redirect(const Request& req, Response& res) {
    // matches[1] is the notification id; it is encoded again for the new location.
    SeeOther(res, "/alert/" + UrlSegment(req.matches[1].str()) + "/properties/information");
  }

  void Show(const Request& req, Response& res) {
    AlertRecord record;
    if (!Load(req, res, &record)) return;
    const std::string tab = req.matches[2];
    PageNotice notice;
    // When both parameters are present, the cleared notice wins because it is set last.
    if (req.has_param("saved"))
      notice.text = FormatMessage(msg::kUiChangesSaved, record.name.c_str());
    if (req.has_param("cleared"))
      notice.text = FormatMessage(msg::kUiHistoryCleared, record.name.c_str());
    TestsEditorState state = EditorStateFor(record.tests, req.get_param_value("edit"));
    // With nothing posted, the stored record both names the page and fills the tab.
    SendHtml(res, Sheet(record, tab, record, state, notice));
  }

  void Submit(const Request& req, Response& res) {
    AlertRecord record;
    if (!Load(req, res, &record)) return;
    const std::string tab = req.matches[2];
    const std::string action = FormValue(req.params, "action");
    // Taken after Load. The save commands reload the stored record under this lock, so concurrent
    // submits are applied one after another.
    std::lock_guard<std::mutex> changing(*routes_.command_mutex);
    std::string error;
    // `shown` starts as the stored record and takes the posted values, so a refused tab is drawn
    // again with what was typed.
    AlertRecord shown = record;
    TestsEditorState state;
    bool saved = false;
    if (tab == "information") {
      shown.name = FormValue(req.params, "alert_name");
      shown.description = FormValue(req.params, "alert_description");
      // A kept source skips the editor and counts as read, so only name and description change.
      // SaveInformationSheet would still refuse a differing source.
      const SlotRead read =
          KeptByPublisher(record, kProtectSource)
              ? SlotRead::kRead
              : ReadSlotEditor(host_, Token(), kInformationPlugin, req.params,
                               record.information_source, &shown.information_source, &error);
      // Any other result, a refusal or a step inside the editor, leaves `saved` false and redraws
      // the tab from `shown`.
      if (read == SlotRead::kRead) {
        saved = SaveInformationSheet(
            host_, record.id, {shown.name, shown.description, shown.information_source}, &error);
      }
    } else if (tab == "status") {
      if (action == "clear") {
        // Forgotten only when the box was ticked and a history store exists, and before the
        // historic data is cleared.
        if (req.get_param_value("history") == "1" && host_.history)
          host_.history->Forget(record.id);
        if (ClearHistoricData(host_, record.id, &error)) {
          // Redirects with ?cleared=1 rather than ?saved=1, so Show picks the history-cleared
          // notice.
          SeeOther(res, SheetPath(record, "status") + "?cleared=1");
          return;
        }
      } else if (action == "enable" || action == "disable") {
        // Any other action on this tab leaves `saved` false and the error empty, so the tab is
        // shown again without a notice.
        saved = SetAlertEnabled(host_, record.id, action == "enable", nullptr, &error);
      }
    } else if (tab == "schedule") {
      // Read against the stored schedule; check.schedule holds the typed values whether or not
      // they were accepted.
      const ScheduleCheck check = ReadScheduleForm(req.params, record.schedule);
      shown.schedule = check.schedule;
      // Refused, or only checked: show the typed schedule with the check's message, marked as an
      // error only when refused.
      if (!check.accepted || action == "check") {
        SendHtml(res, Sheet(record, tab, shown, state, {check.message, !check.accepted}));
        return;
      }
      // A saved schedule is not redirected. The page is drawn from the reloaded record so the
      // check's own message can follow the saved notice on a second line.
      if (SaveAlertSchedule(host_, record.id, check.schedule, &error)) {
        std::string text = FormatMessage(msg::kUiChangesSaved, record.name.c_str());
        if (!check.message.empty()) text += "\n" + check.message;
        LoadAlert(host_, record.id, &shown, &error);
        SendHtml(res, Sheet(shown, tab, shown, state, {text, false}));
        return;
      }
    } else if (tab == "tests") {
      if (action == "frequency") {
        int minutes = 0;
        // The range is 1 to 1440, and `&&` stops at the first failure, so a bad number never
        // reaches the save.
        saved = ReadWholeNumber(FormValue(req.params, "query_frequency"), "Check every", 1,
                                kMaxPollMinutes, &minutes, &error) &&
                SaveQueryFrequency(host_, record.id, minutes, &error);
      } else {
        TestsCommand command;
        // The command runs inside SaveTests on the freshly loaded list. Capturing `command` keeps
        // its editor state and message after the call, even when nothing changed.
        saved = SaveTests(
            host_, record.id,
            [&](std::vector<Condition>* tests, std::string* message) {
              command = ApplyTestsCommand(host_, Token(), req.params, tests);
              *message = command.message;
              return command.changed;
            },
            &error);
        state = command.state;
        std::string ignored;
        // Not saved: reload so the tab shows the current list. The dialog state is dropped when
        // its row no longer exists, e.g. row 3 once the list holds only three tests.
        if (!saved && LoadAlert(host_, record.id, &shown, &ignored)) {
          // The list as it is now, with the dialog the command left open.
          if (state.row >= static_cast<int>(shown.tests.size())) state = {};
        }
      }
    } else if (tab == "delivery") {
      DeliveryOptions o;
      // Fields are read in order and reading stops at the first bad one, whose message fills
      // `error`. Values already read stay in `o` but are not saved.
      const bool read =
          ReadWholeNumber(FormValue(req.params, "send_limit"), "Send at most", 0, kMaxCount,
                          &o.send_limit, &error) &&
          ReadWholeNumber(FormValue(req.params, "duplicate_check"), "Duplicate check", 0, kMaxCount,
                          &o.duplicate_check, &error) &&
          ReadWholeNumber(FormValue(req.params, "send_period"), "Send period", 0, kMaxMinutes,
                          &o.send_period, &error) &&
          ReadWholeNumber(FormValue(req.params, "info_gather_retry"), "Gathering retries", 0,
                          kMaxRetries, &o.info_gather_retry, &error) &&
          ReadWholeNumber(FormValue(req.params, "send_retry"), "Sending retries", 0, kMaxRetries,
                          &o.send_retry, &error);
      o.play_file = FormValue(req.params, "play_file");
      // Only the play file is copied into `shown`, so after a refusal the number fields show the
      // stored values, not what was typed.
      shown.play_file = o.play_file;
      if (read) saved = SaveDeliveryOptions(host_, record.id, o, &error);
    } else if (tab == "failure") {
      shown.fail_string = FormValue(req.params, "fail_string");
      // An unchecked box is absent from the post, which reads as false.
      shown.fail_notice = FormValue(req.params, "fail_popup") == "1";
      const SlotRead read =
          ReadSlotEditor(host_, Token(), kSendPlugin, req.params, record.fail_notice_config,
                         &shown.fail_notice_config, &error);
      if (read == SlotRead::kRead) {
        saved = SaveFailureSheet(host_, record.id,
                                 {shown.fail_notice_config, shown.fail_string, shown.fail_notice},
                                 &error);
      }
    }
    // Redirecting after a save means reloading the page does not post again; Show turns ?saved=1
    // into the notice.
    if (saved) {
      SeeOther(res, SheetPath(record, tab) + "?saved=1");
      return;
    }
    // The frame is named by the stored record and the panel drawn from `shown`. The notice is
    // marked as an error only when there is text.
    SendHtml(res, Sheet(record, tab, shown, state, {error, !error.empty()}));
  }

  void ShowSlot(const Request& req, Response& res) {
    AlertRecord record;
    if (!Load(req, res, &record)) return;
    const std::string which = req.matches[2];
    // Any `which` other than "format" shows the sender slot.
    SendHtml(res, SlotPage(host_, record, which, which == "format" ? record.format : record.send,
                           Token(), {}));
  }

  void SubmitSlot(const Request& req, Response& res) {
    AlertRecord record;
    if (!Load(req, res, &record)) return;
    const std::string which = req.matches[2];
    // A pointer to member picks the slot once, serving both as the previous value handed to the
    // editor and as the target of the save.
    PluginSlot AlertRecord::*member = which == "format" ? &AlertRecord::format : &AlertRecord::send;
    std::lock_guard<std::mutex> changing(*routes_.command_mutex);
    PluginSlot shown;
    std::string error;
    const SlotRead read =
        ReadSlotEditor(host_, Token(), which == "format" ? kFormatPlugin : kSendPlugin, req.params,
                       record.*member, &shown, &error);
    // `shown` starts empty and is filled by ReadSlotEditor; on any failure the page is drawn again
    // with it and the error.
    if (read == SlotRead::kRead && SaveDeliverySlot(host_, record.id, member, shown, &error)) {
      SeeOther(res, SheetPath(record, "delivery") + "?saved=1");
      return;
    }
    SendHtml(res, SlotPage(host_, record, which, shown, Token(), {error, !error.empty()}));
  }

 private:
  // Read through the shared context on each call rather than copied, so the current token is
  // always used.
  const std::string& Token() const { return *routes_.token; }

  bool Load(const Request& req, Response& res, AlertRecord* record) {
    std::string error;
    if (!LoadAlert(host_, req.matches[1].str(), record, &error)) {
      // A record that cannot be loaded answers 404 with the load error; every caller returns at
      // once.
      SendHtml(res, MessagePage("Properties", error, Token(), true), 404);
      return false;
    }
    return true;
  }

  // `record` as stored names the page; `shown` holds what the tab shows.
  std::string Sheet(const AlertRecord& record, const std::string& tab, const AlertRecord& shown,
                    const TestsEditorState& state, const PageNotice& notice) {
    std::string panel;
    if (tab == "information")
      panel = InformationPanel(host_, shown, Token());
    else if (tab == "status")
      panel = StatusPanel(host_, shown, Token());
    else if (tab == "schedule")
      panel = SchedulePanel(shown, shown.schedule, Token());
    else if (tab == "tests")
      panel = TestsPanel(host_, shown, Token(), state);
    else if (tab == "delivery")
      panel = DeliveryPanel(host_, shown, Token());
    else
      panel = FailurePanel(host_, shown, Token());
    // The frame uses the stored record for the name, commands and kept parts, whatever the panel
    // shows.
    return SheetFrame(record, tab, Token(), panel, notice);
  }

  // Held by reference, so the context must outlive the handlers that share this object.
  PageContext& routes_;
  const WebUiHost& host_;
};

}  // namespace

PropertySheetPages MakePropertySheetPages(PageContext& context) {
  // Without a host or a plug-in set, all five handlers stay empty; the panels dereference
  // host.plugins and could not run.
  if (context.host == nullptr || context.host->plugins == nullptr) return {};
  // Each handler captures the shared pointer, so the one PropertyPages object lives as long as any
  // handler does.
  auto pages = std::make_shared<PropertyPages>(context);
  return {
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Redirect(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Show(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Submit(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->ShowSlot(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->SubmitSlot(req, res); },
  };
}

}  // namespace vlm
