/*
 * Builds the main window's pages as HTML strings, each wrapped by RenderPage with the form token
 * and an optional notice. The helpers in the unnamed namespace are shared by the pages: When
 * formats a time or shows a placeholder, AlertPath builds a notification's command address,
 * StateText derives a row's state and LogBlock shows a log. Every command button posts to an
 * AlertPath address and carries the token, so the server can check it. Texts from records,
 * summaries and logs are escaped as they are added.
 */
#include "ui/pages.h"

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "ui/list_messages.h"
#include "ui/page_messages.h"
#include "ui/push_forms.h"
#include "ui/schedule_form.h"

namespace vlm {
namespace {

std::string When(TimeStamp stamp, const char* none) {
  // A zero stamp stands for none, so the caller's placeholder ("Never" or "-") is shown instead of
  // a formatted time.
  return stamp == 0 ? none : FormatTimeStamp(stamp);
}

std::string AlertPath(const AlertRecord& record, std::string_view command) {
  // The command names the route, so an id of 7 with "test" gives /alert/7/test.
  return "/alert/" + UrlSegment(record.id) + "/" + std::string(command);
}

std::string StateText(const ListedAlert& item) {
  // A nonzero state shows as Disabled before the queue is looked at. An enabled record shows as
  // Active while it is queued and as Done when it is not.
  if (item.record.status.state != 0) return "Disabled";
  return item.queued ? "Active" : "Done";
}

std::string LogBlock(const LogText& log) {
  std::string out;
  // The hint comes before the block, so a log that was cut says so before its text.
  if (log.cut) out += "<p class=\"hint\">Only the end of the file is shown.</p>";
  return out + "<pre class=\"log\">" + LinkifyEscaped(log.text) + "</pre>";
}

}  // namespace

std::string ListPage(const std::vector<ListedAlert>& alerts, std::string_view token,
                     const PageNotice& notice, std::string_view waiting) {
  std::string body =
      "<div class=\"toolbar\"><a class=\"button default\" href=\"/create\">"
      "Create&hellip;</a> <a class=\"button\" href=\"/import\">"
      "Import a notification&hellip;</a></div>";
  // waiting is added as it stands, so the caller must pass escaped HTML. It appears above both the
  // empty message and the table.
  body += waiting;
  // With no notifications the page ends here, without the export option or the table.
  if (alerts.empty()) {
    body += "<p class=\"empty\">" + HtmlEscape(Message(msg::kUiNoAlerts)) + "</p>";
    return RenderPage("Notifications", body, token, notice);
  }
  body += "<p class=\"export-options\">" + IncludeSecretsBox() + "</p>";
  body +=
      "<table class=\"list\" id=\"alerts\"><thead><tr><th>Name</th><th>Description</th>"
      "<th>Schedule</th><th>State</th><th>Last run</th><th>Last sent</th><th>Next due</th>"
      "<th><span class=\"sr\">Commands</span></th></tr></thead><tbody>";
  for (const ListedAlert& item : alerts) {
    const AlertRecord& r = item.record;
    const std::string state = StateText(item);
    // This uses the same test as StateText, so Active and Done rows get a Disable button and
    // Disabled rows get an Enable button.
    const bool enabled = r.status.state == 0;
    // The row and its name link lead to the same properties address, and data-href carries that
    // address for the row itself.
    body += "<tr tabindex=\"0\" class=\"state-" + LowerAscii(state) + "\" data-href=\"" +
            HtmlEscape(AlertPath(r, "properties")) + "\">";
    body += "<td class=\"name\"><a href=\"" + HtmlEscape(AlertPath(r, "properties")) + "\">" +
            HtmlEscape(r.name) + "</a></td>";
    body += "<td>" + HtmlEscape(r.description) + "</td>";
    body += "<td>" + HtmlEscape(DescribeSchedule(r.schedule, r.tests.empty())) + "</td>";
    body += "<td><span class=\"state\">" + state + "</span></td>";
    body += "<td class=\"time\">" + When(r.status.query_time, "Never") + "</td>";
    body += "<td class=\"time\">" + When(r.status.sent_time, "Never") + "</td>";
    body += "<td class=\"time\">" + When(item.next_due, "-") + "</td>";
    body += "<td class=\"commands\">";
    body += "<a class=\"button\" href=\"" + HtmlEscape(AlertPath(r, "properties")) + "\">Edit</a>";
    body += PostButton(AlertPath(r, "test"), "Test", token);
    body += PostButton(AlertPath(r, enabled ? "disable" : "enable"), enabled ? "Disable" : "Enable",
                       token);
    body += PostButton(AlertPath(r, "duplicate"), "Duplicate", token);
    body += "<a class=\"button\" href=\"" + HtmlEscape(AlertPath(r, "export")) +
            "\" download>Export</a>";
    // Deleting asks first, with kUiDeleteQuestion formatted with the notification's name, and the
    // button has the danger class.
    body += PostButton(AlertPath(r, "delete"), "Delete", token,
                       FormatMessage(msg::kUiDeleteQuestion, r.name.c_str()), "danger");
    body += "</td></tr>";
  }
  body += "</tbody></table>";
  return RenderPage("Notifications", body, token, notice);
}

std::string SchedulePage(const AlertRecord& record, const ScheduleRecord& shown,
                         std::string_view token, const PageNotice& notice) {
  std::string body = "<p class=\"subject\">" + HtmlEscape(record.name) + "</p>";
  // The description is built from shown rather than the record's schedule, so a refused schedule
  // is described as it was typed.
  body += "<p class=\"description\" id=\"schedule-description\">" +
          HtmlEscape(DescribeSchedule(shown, record.tests.empty())) + "</p>";
  body += "<form method=\"post\" class=\"sheet\" action=\"" +
          HtmlEscape(AlertPath(record, "schedule")) + "\">" + TokenField(token);
  body += ScheduleFields(shown);
  body +=
      "<div class=\"buttons\"><button type=\"submit\" name=\"action\" value=\"save\" "
      "class=\"default\">Save</button><button type=\"submit\" name=\"action\" "
      "value=\"check\">Check</button><a class=\"button\" href=\"/\">Cancel</a></div>";
  body += "</form>";
  return RenderPage("Schedule", body, token, notice);
}

std::string TestRunPage(const AlertRecord& record, const RunResult& result, std::string_view token,
                        bool sent_anyway) {
  PageNotice notice;
  // Each of the three outcomes sets the notice text, and only kFailed also marks it as an error.
  switch (result.outcome) {
    case RunOutcome::kSent: notice.text = Message(msg::kUiTestSent); break;
    case RunOutcome::kNotSent: notice.text = Message(msg::kUiTestNotSent); break;
    case RunOutcome::kFailed:
      notice.text = Message(msg::kUiTestFailed);
      notice.error = true;
      break;
  }
  std::string body = "<p class=\"subject\">" + HtmlEscape(record.name) + "</p>";
  if (sent_anyway)
    body += "<p class=\"hint\">" + HtmlEscape(Message(msg::kTestSentAnyway)) + "</p>";
  // The run log goes through LogBlock untitled and never marked as cut, so no hint is shown above
  // it.
  body += "<h2>Step messages</h2>" + LogBlock({"", result.run_log, false});
  body +=
      "<div class=\"buttons\"><a class=\"button default\" href=\"/\">Back to the list</a>"
      "<a class=\"button\" href=\"" +
      HtmlEscape(AlertPath(record, "properties")) + "\">Properties</a></div>";
  return RenderPage("Test Results", body, token, notice);
}

std::string ImportSummaryPage(const AlertRecord& record, const AlertSummary& summary,
                              std::string_view pending_id, std::string_view token) {
  std::string body = "<p class=\"subject\">" + HtmlEscape(record.name) + "</p>";
  if (!record.description.empty()) {
    body += "<p>" + HtmlEscape(record.description) + "</p>";
  }
  body += "<table class=\"sheet\"><tbody>";
  for (const SummaryStep& step : summary.steps) {
    body += std::string("<tr") + (step.warning ? " class=\"warning\"" : "") + "><th>" +
            HtmlEscape(step.label) + "</th><td>" + HtmlEscape(step.text) + "</td></tr>";
  }
  body += "</tbody></table><h2>Programs and files</h2>";
  if (summary.actions.empty()) {
    body += "<p>" + HtmlEscape(Message(msg::kUiNoPrograms)) + "</p>";
  } else {
    body += "<ul class=\"actions\">";
    for (const std::string& action : summary.actions) {
      body += "<li>" + HtmlEscape(action) + "</li>";
    }
    body += "</ul>";
  }
  // Each written file is shown as a collapsed details block, with its path as the summary.
  for (const auto& [path, contents] : summary.written_files) {
    body += "<details><summary>" + HtmlEscape(path) + "</summary><pre class=\"log\">" +
            HtmlEscape(contents) + "</pre></details>";
  }
  // The pending id travels in a hidden field, so the confirm command acts on the import this
  // summary described.
  body += "<form method=\"post\" action=\"/import/confirm\">" + TokenField(token) +
          "<input type=\"hidden\" name=\"pending\" value=\"" + HtmlEscape(pending_id) +
          "\"><div class=\"buttons\"><button type=\"submit\" class=\"default\">"
          "Save and schedule</button><a class=\"button\" href=\"/\">Cancel</a></div></form>";
  // No notice is passed, so this page shows none.
  return RenderPage("Import a notification", body, token);
}

std::string ActivityPage(const LogText& activity, const std::vector<LogText>& run_logs,
                         std::string_view token) {
  std::string body = "<h2>Activity log</h2>";
  body += activity.text.empty()
              ? "<p class=\"empty\">" + HtmlEscape(Message(msg::kUiNoActivity)) + "</p>"
              : LogBlock(activity);
  body += "<h2>Run logs</h2>";
  // The empty message appears only when there are no run logs, and the loop below then adds
  // nothing.
  if (run_logs.empty()) {
    body += "<p class=\"empty\">" + HtmlEscape(Message(msg::kUiNoActivity)) + "</p>";
  }
  for (const LogText& log : run_logs) {
    body +=
        "<details><summary>" + HtmlEscape(log.title) + "</summary>" + LogBlock(log) + "</details>";
  }
  return RenderPage("Today's activity", body, token);
}

std::string MessagePage(std::string_view title, std::string_view text, std::string_view token,
                        bool error) {
  std::string body;
  // An empty token drops the link back to the list, but it is still passed to RenderPage.
  if (!token.empty()) body = "<p><a href=\"/\">Back to the list</a></p>";
  return RenderPage(title, body, token, {std::string(text), error});
}

}  // namespace vlm
