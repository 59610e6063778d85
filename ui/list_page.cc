/*
 * Renders the notification list, a single list row and a notification's run log, and builds the
 * HTTP handlers that serve them. MakeListViewPages creates one RunBoard that watches the engine
 * and can announce each run on the host's event queue. The list handler joins the cached
 * notifications, the board's last runs, the last changes from the history and the monitor's health
 * into rows. It then filters, sorts and pages them with SelectRows and renders the result. The row
 * handler rebuilds one row from the stored record and the engine's queued jobs, so that an open
 * page can refresh after a run.
 */
#include "ui/list_page.h"

#include <nlohmann/json.hpp>

#include "engine/activity_log.h"
#include "engine/health.h"
#include "history/history_db.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "ui/alert_commands.h"
#include "ui/config_wizard_inbox.h"
#include "ui/list_messages.h"
#include "ui/maintenance_pages.h"
#include "ui/page_messages.h"
#include "ui/pages.h"
#include "ui/schedule_form.h"
#include "ui/test_run_pages.h"
#include "ui/ui_events.h"
#include "usecases/alert_list_cache.h"

namespace vlm {
namespace {

// Only this many bytes, 64 KiB, are read from the end of a run log.
constexpr size_t kRunLogTail = 64 * 1024;

// The state as the page names it: "failed" reads "Failed".
std::string Capitalized(std::string_view name) {
  // Only an ASCII lowercase first letter changes; for example "last-run" becomes "Last-run".
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The id is percent-encoded so that it stays one segment; for example "a b" gives
// "/alert/a%20b/log".
std::string AlertPath(const AlertRecord& record, std::string_view command) {
  return "/alert/" + UrlSegment(record.id) + "/" + std::string(command);
}

std::string TimeCell(const char* css, TimeStamp stamp, std::string_view none) {
  std::string out = "<td class=\"time " + std::string(css) + "\">";
  // A zero stamp means none, and then the `none` text is shown.
  out += stamp == 0 ? HtmlEscape(none) : FormatTimeStamp(stamp);
  return out + "</td>";
}

// "changed 3 h ago", linking to the notification's history; the exact time
// in the title.
std::string LastChangeCell(const ListRow& row, TimeStamp now) {
  std::string out = "<td class=\"time last-change\">";
  if (row.last_change == 0) return out + "</td>";
  // A change stamped later than now is clamped to zero and reads as just now.
  const TimeStamp ago = now > row.last_change ? now - row.last_change : 0;
  std::string text;
  if (ago < kTicksPerMinute) {
    text = Message(msg::kListChangedJustNow);
  } else {
    const long long minutes = ago / kTicksPerMinute;
    // Whole units are truncated: 90 minutes gives "1 h", 47 h 59 min gives "47 h", and 48 h gives
    // "2 d".
    const std::string amount = minutes < 60        ? StrPrintf("%lld min", minutes)
                               : minutes < 48 * 60 ? StrPrintf("%lld h", minutes / 60)
                                                   : StrPrintf("%lld d", minutes / (24 * 60));
    text = FormatMessage(msg::kListChangedAgo, amount.c_str());
  }
  out += "<a href=\"" + HtmlEscape(AlertPath(row.alert->record, "history")) + "\" title=\"" +
         HtmlEscape(FormatTimeStamp(row.last_change)) + "\">" + HtmlEscape(text) + "</a>";
  return out + "</td>";
}

// Returns the CSS suffix and sets the message number. A value outside the three cases falls back
// to not sent.
const char* OutcomeMessage(RunOutcome outcome, int* message) {
  switch (outcome) {
    case RunOutcome::kSent: *message = msg::kListOutcomeSent; return "sent";
    case RunOutcome::kNotSent: *message = msg::kListOutcomeNotSent; return "not-sent";
    case RunOutcome::kFailed: *message = msg::kListOutcomeFailed; return "failed";
  }
  *message = msg::kListOutcomeNotSent;
  return "not-sent";
}

std::string LastRunCell(const ListRow& row) {
  const AlertRecord& record = row.alert->record;
  // Uses the board's run when one is known, otherwise the query time stored with the record.
  const TimeStamp time = row.run != nullptr ? row.run->time : record.status.query_time;
  std::string out = "<td class=\"last-run\"><span class=\"time\">";
  out += time == 0 ? HtmlEscape(Message(msg::kListNeverRun)) : FormatTimeStamp(time);
  out += "</span>";
  if (row.run != nullptr) {
    int message = 0;
    const char* css = OutcomeMessage(row.run->outcome, &message);
    out += " <span class=\"outcome outcome-" + std::string(css) + "\">" +
           HtmlEscape(Message(message)) + "</span>";
    // Beside the outcome, and only once a fetch has told it.
    out += "<span class=\"http-status\">";
    // The span is written even when empty; the status text goes inside only when it is not zero.
    if (row.run->http_status != 0) {
      out += HtmlEscape(FormatMessage(msg::kListHttpStatus, row.run->http_status));
    }
    out += "</span>";
    // Only a failure links to the run log, and its link text is the reason or, when there is none,
    // the generic failed text.
    if (row.run->outcome == RunOutcome::kFailed) {
      out +=
          "<a class=\"reason\" href=\"" + HtmlEscape(AlertPath(record, "log")) + "\">" +
          HtmlEscape(row.run->reason.empty() ? Message(msg::kListOutcomeFailed) : row.run->reason) +
          "</a>";
    }
  }
  return out + "</td>";
}

std::string ActionsMenu(const AlertRecord& r, std::string_view token) {
  // Status state 0 counts as enabled, and any other value offers Enable instead.
  const bool enabled = r.status.state == 0;
  std::string out =
      "<td class=\"commands\"><details class=\"menu\"><summary>Actions</summary><div>";
  out += "<a class=\"button\" href=\"" + HtmlEscape(AlertPath(r, "properties")) + "\">Edit</a>";
  out += TestForm(r, token);
  out += PostButton(AlertPath(r, enabled ? "disable" : "enable"), enabled ? "Disable" : "Enable",
                    token);
  out += PostButton(AlertPath(r, "duplicate"), "Duplicate", token);
  out +=
      "<a class=\"button\" href=\"" + HtmlEscape(AlertPath(r, "export")) + "\" download>Export</a>";
  out += "<a class=\"button\" href=\"" + HtmlEscape(AlertPath(r, "log")) + "\">Run log</a>";
  out += PostButton(AlertPath(r, "delete"), "Delete", token,
                    FormatMessage(msg::kUiDeleteQuestion, r.name.c_str()), "danger");
  return out + "</div></details></td>";
}

// A header that sorts by its column; a second click turns the order round.
std::string SortHeader(const ListQuery& query, ListColumn column, std::string_view label) {
  // Changing the order always starts again at page 1. Example: while sorted by State ascending, a
  // click on State gives descending, and a click on Name gives Name ascending.
  ListQuery sorted = query;
  sorted.sort = column;
  sorted.page = 1;
  const bool current = query.sort == column;
  sorted.descending = current && !query.descending;
  std::string out = "<th";
  if (current) out += query.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
  const std::string params = ListQueryString(sorted);
  // The query string is escaped for the attribute, so "&" becomes "&amp;"; an empty string links
  // to plain "/".
  out += "><a href=\"/" + (params.empty() ? std::string() : "?" + HtmlEscape(params)) + "\">" +
         HtmlEscape(label);
  if (current) out += query.descending ? " &#9660;" : " &#9650;";
  return out + "</a></th>";
}

// The form sends a GET to "/", so the filters end up in the address. The hidden fields keep the
// current order, and the page is left out so that a new search starts on page 1.
std::string SearchForm(const ListQuery& query) {
  std::string out = "<form class=\"list-search\" method=\"get\" action=\"/\" role=\"search\">";
  out += "<label>" + HtmlEscape(Message(msg::kListSearchLabel)) +
         " <input type=\"search\" name=\"q\" id=\"list-q\" value=\"" + HtmlEscape(query.search) +
         "\"></label> <label>State <select name=\"state\" id=\"list-state\">";
  // The option values come from StateName, which is the same text ReadListQuery matches.
  for (const ListState state : {ListState::kAll, ListState::kActive, ListState::kDisabled,
                                ListState::kDone, ListState::kFailed}) {
    const std::string name(StateName(state));
    out += "<option value=\"" + name + "\"" + (state == query.state ? " selected" : "") + ">" +
           Capitalized(name) + "</option>";
  }
  out += "</select></label>";
  out += " <label>Health <select name=\"health\" id=\"list-health\">";
  for (const char* health : {"", "unhealthy", "healthy", "failing", "overdue", "undelivered"}) {
    const std::string name = health;
    out += "<option value=\"" + name + "\"" + (name == query.health ? " selected" : "") + ">" +
           (name.empty() ? "Any" : Capitalized(name)) + "</option>";
  }
  out += "</select></label>";
  // Defaults are omitted here, as ListQueryString does.
  if (query.sort != ListColumn::kName) {
    out += "<input type=\"hidden\" name=\"sort\" value=\"" + std::string(ColumnName(query.sort)) +
           "\">";
  }
  if (query.descending) out += "<input type=\"hidden\" name=\"dir\" value=\"desc\">";
  return out + " <button type=\"submit\">Search</button></form>";
}

std::string Pager(const ListSlice& slice, const ListQuery& query) {
  // A one-based range of the rows shown. With pages of 100 and 37 rows on page 2, it shows 101 to
  // 137; with no match, it shows 0 to 0.
  const size_t first = slice.matched == 0 ? 0 : (slice.page - 1) * kListPageSize + 1;
  const size_t last = first == 0 ? 0 : first + slice.rows.size() - 1;
  std::string out =
      "<nav class=\"pager\" aria-label=\"Pages\"><span class=\"count\">" +
      HtmlEscape(FormatMessage(msg::kListShowing, static_cast<int>(first), static_cast<int>(last),
                               static_cast<int>(slice.matched))) +
      "</span>";
  // Each link keeps every filter and the order, and changes only the page.
  auto link = [&](size_t page, const char* rel, const char* label) {
    ListQuery moved = query;
    moved.page = page;
    const std::string params = ListQueryString(moved);
    out += " <a class=\"button\" rel=\"" + std::string(rel) + "\" href=\"/" +
           (params.empty() ? std::string() : "?" + HtmlEscape(params)) + "\">" + label + "</a>";
  };
  if (slice.page > 1) link(slice.page - 1, "prev", "&larr; Previous");
  // "Page x of y" is shown only when there is more than one page.
  if (slice.pages > 1) {
    out += " <span class=\"page\">" +
           HtmlEscape(FormatMessage(msg::kListPageOf, static_cast<int>(slice.page),
                                    static_cast<int>(slice.pages))) +
           "</span>";
  }
  if (slice.page < slice.pages) link(slice.page + 1, "next", "Next &rarr;");
  return out + "</nav>";
}

// Stored files that no longer load stay in the data folder untouched; the
// list says so, or the user would think them lost.
std::string UnreadableBlock(const std::vector<UnreadableAlert>& unreadable) {
  if (unreadable.empty()) return "";
  std::string out = "<div class=\"notice error unreadable\"><p>" +
                    HtmlEscape(FormatMessage(msg::kUnreadableAlertsHeading,
                                             static_cast<int>(unreadable.size()))) +
                    "</p><ul>";
  for (const UnreadableAlert& file : unreadable) {
    out += "<li><code>" + HtmlEscape(file.path) + "</code>: " + HtmlEscape(file.reason) + "</li>";
  }
  return out + "</ul></div>";
}

// A row's health from the monitor (none: the row's marker stays empty).
void FillHealth(const HealthMonitor* monitor, const std::string& id, ListRow* row) {
  // Without a monitor, `health` stays empty, and ListRowHtml then shows no marker text.
  if (monitor == nullptr) return;
  const NotificationHealth health = monitor->HealthOf(id);
  // A detail is written only for failing, overdue and undelivered; for other states the row's
  // title falls back to the state's name.
  row->health = HealthStateName(health.state);
  if (health.state == HealthState::kFailing) {
    row->health_detail =
        StrPrintf("failing: %d run(s) in a row: ", health.failures) + health.reason;
  } else if (health.state == HealthState::kOverdue) {
    row->health_detail = "overdue since " + FormatTimeStamp(health.overdue_since);
  } else if (health.state == HealthState::kUndelivered) {
    row->health_detail = StrPrintf("%d alert(s) waiting in the outbox", health.undelivered);
  }
}

// The header line that counts the notifications needing attention, with a
// link to them; empty when all are well.
std::string HealthLine(const HealthMonitor* monitor, const std::vector<ListedAlert>& alerts) {
  // Counts over every listed notification, not only the rows of the current page.
  if (monitor == nullptr) return std::string();
  std::vector<std::string> ids;
  ids.reserve(alerts.size());
  for (const ListedAlert& alert : alerts) ids.push_back(alert.record.id);
  const HealthCounts counts = monitor->Counts(ids);
  if (!counts.degraded()) return std::string();
  return "<p class=\"health-summary\" role=\"status\"><a href=\"/?health=unhealthy\">" +
         HtmlEscape(HealthSummary(counts)) + "</a></p>";
}

// Each row points into `alerts` and into an entry of `runs`, so both must outlive the rows; in the
// list handler they are locals that live until the page is sent.
std::vector<ListRow> RowsOf(const std::vector<ListedAlert>& alerts,
                            const std::unordered_map<std::string, LastRun>& runs,
                            const std::map<std::string, TimeStamp>& changes,
                            const HealthMonitor* monitor) {
  std::vector<ListRow> rows;
  rows.reserve(alerts.size());
  for (const ListedAlert& alert : alerts) {
    ListRow row;
    row.alert = &alert;
    if (const auto found = runs.find(alert.record.id); found != runs.end()) {
      row.run = &found->second;
    }
    if (const auto found = changes.find(alert.record.id); found != changes.end()) {
      row.last_change = found->second;
    }
    FillHealth(monitor, alert.record.id, &row);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Serves both the full list and GET /alert/<id>/row, so a refreshed row has the same markup. The
// data-id attribute is how the page finds the row again.
std::string ListRowHtml(const ListRow& row, std::string_view token) {
  const AlertRecord& r = row.alert->record;
  const std::string state(RowState(row));
  const std::string properties = HtmlEscape(AlertPath(r, "properties"));
  std::string out = "<tr tabindex=\"0\" class=\"state-" + state + "\" data-id=\"" +
                    HtmlEscape(r.id) + "\" data-href=\"" + properties + "\">";
  out += "<td class=\"name\"><a href=\"" + properties + "\">" + HtmlEscape(r.name) + "</a>";
  out += "<details class=\"about\"><summary><span class=\"sr\">Details</span></summary>";
  if (!r.description.empty())
    out += "<p class=\"description\">" + HtmlEscape(r.description) + "</p>";
  out += "<p class=\"schedule\">" + HtmlEscape(DescribeSchedule(r.schedule, r.tests.empty())) +
         "</p></details></td>";
  // Beside the name, away from the right edge where pop-ups stack.
  out += ActionsMenu(r, token);
  // The data-health attribute always carries the state, but the visible text is empty for an
  // unknown or healthy state.
  out += "<td class=\"health\"><span class=\"health-marker\" data-health=\"" +
         HtmlEscape(row.health) + "\" title=\"" +
         HtmlEscape(row.health_detail.empty() ? row.health : row.health_detail) + "\">" +
         (row.health.empty() || row.health == "healthy" ? std::string() : HtmlEscape(row.health)) +
         "</span></td>";
  out += "<td><span class=\"state\">" + Capitalized(state) + "</span></td>";
  out += LastRunCell(row);
  // Now() is read again for each row.
  out += LastChangeCell(row, Now());
  out += TimeCell("next-due", row.alert->next_due, "-");
  return out + "</tr>";
}

// There are three outcomes. With no notifications at all, only the empty message is shown, without
// a search form. When the filters leave no rows, the form and pager are shown with a no-match
// message. Otherwise the table is shown. `waiting` is inserted unescaped in every case.
std::string ListPageHtml(const ListSlice& slice, const ListQuery& query, std::string_view token,
                         const PageNotice& notice, std::string_view waiting) {
  std::string body =
      "<div class=\"toolbar\"><a class=\"button default\" href=\"/create\">"
      "Create&hellip;</a> <a class=\"button\" href=\"/import\">"
      "Import a notification&hellip;</a></div>";
  body += waiting;
  if (slice.total == 0) {
    body += "<p class=\"empty\">" + HtmlEscape(Message(msg::kUiNoAlerts)) + "</p>";
    return RenderPage("Notifications", body, token, notice);
  }
  body += SearchForm(query) + Pager(slice, query);
  if (slice.rows.empty()) {
    body += "<p class=\"empty\">" + HtmlEscape(Message(msg::kListNoMatch)) + "</p>";
    return RenderPage("Notifications", body, token, notice);
  }
  body += "<table class=\"list\" id=\"alerts\"><thead><tr>";
  body += SortHeader(query, ListColumn::kName, "Name");
  body += "<th><span class=\"sr\">Commands</span></th>";
  body += SortHeader(query, ListColumn::kHealth, "Health");
  body += SortHeader(query, ListColumn::kState, "State");
  body += SortHeader(query, ListColumn::kLastRun, "Last run");
  body += SortHeader(query, ListColumn::kLastChange, "Last change");
  body += SortHeader(query, ListColumn::kNextDue, "Next due");
  body += "</tr></thead><tbody>";
  // Reserves about 2 KiB per row as a guess.
  body.reserve(body.size() + slice.rows.size() * 2048);
  for (const ListRow& row : slice.rows) body += ListRowHtml(row, token);
  body += "</tbody></table>";
  // The list script is loaded only when there is a table.
  body += "<script src=\"/look/list.js\" defer></script>";
  return RenderPage("Notifications", body, token, notice);
}

std::string RunLogPageHtml(const AlertRecord& record, const LastRun* run, std::string_view log,
                           bool cut, std::string_view token) {
  std::string body = "<p class=\"subject\">" + HtmlEscape(record.name) + "</p>";
  PageNotice notice;
  // A notice appears only when the last known run failed, and it is shown as an error.
  if (run != nullptr && run->outcome == RunOutcome::kFailed) {
    notice = {run->reason.empty() ? Message(msg::kListOutcomeFailed) : run->reason, true};
  }
  if (log.empty()) {
    body += "<p class=\"empty\">" + HtmlEscape(Message(msg::kListNoRunLog)) + "</p>";
  } else {
    if (cut) body += "<p class=\"hint\">Only the end of the file is shown.</p>";
    // The log is escaped, and only its http and https addresses become links.
    body += "<pre class=\"log\">" + LinkifyEscaped(log) + "</pre>";
  }
  body +=
      "<div class=\"buttons\"><a class=\"button default\" href=\"/\">Back to the list</a></div>";
  return RenderPage("Run log", body, token, notice);
}

// The handlers capture the host and token pointers, not copies of them, so both must stay valid
// for as long as the handlers can run. The board is stored on the host and also returned in
// `pages`.
ListViewPages MakeListViewPages(PageContext& context) {
  WebUiHost* host = context.host;
  const std::string* token = context.token;
  std::function<void(const RunReport&)> announce;
  if (const std::shared_ptr<UiEvents> events = host->events) {
    // The queue outlives nothing it is not handed: a closed queue drops posts.
    announce = [events](const RunReport& report) {
      events->TitlePopupsOfThisRun(report.name);
      // The replace handler makes invalid UTF-8 in an id come out as replacement characters
      // instead of throwing.
      events->PostEvent("run", nlohmann::json{{"id", report.id}}.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
  }
  // The board is built even without an event queue, and then its announce function is empty.
  auto board = std::make_shared<RunBoard>(std::move(announce));
  if (host->engine != nullptr) host->engine->AddRunObserver(board);

  ListViewPages pages;
  pages.board = board;
  host->run_board = board;
  // One cache is shared by every call of the list handler.
  auto cache = std::make_shared<AlertListCache>();
  pages.list = [host, token, board, cache](const httplib::Request& req, httplib::Response& res,
                                           const PageNotice& notice) {
    std::vector<UnreadableAlert> unreadable;
    const std::vector<ListedAlert> alerts = cache->List(*host, &unreadable);
    const std::unordered_map<std::string, LastRun> runs = board->Snapshot();
    const ListQuery query = ReadListQuery(req.params);
    // The list shows without the last changes when the history cannot be read.
    std::map<std::string, TimeStamp> changes;
    // The history's error text is discarded; `changes` may stay empty, and the rows then show no
    // last change.
    std::string ignored;
    ReadLastChanges(host->folders.data, &changes, &ignored);
    const HealthMonitor* monitor = host->health.get();
    const ListSlice slice = SelectRows(RowsOf(alerts, runs, changes, monitor), query);
    SendHtml(res, ListPageHtml(slice, query, *token, notice,
                               HealthLine(monitor, alerts) + UnreadableBlock(unreadable) +
                                   InboxBlock(host->inbox) +
                                   MaintenanceListBlock(*host, alerts, *token)));
  };
  pages.row = [host, token, board](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    ListedAlert alert;
    std::string error;
    if (!LoadAlert(*host, id, &alert.record, &error)) {
      SendHtml(res, MessagePage("Notifications", error, *token, true), 404);
      return;
    }
    if (host->engine != nullptr) {
      // Jobs come in due order: the first is the next run, the last has the newest status.
      for (Job& job : host->engine->QueuedJobs()) {
        if (job.record.id != id) continue;
        if (!alert.queued) alert.next_due = job.due;
        alert.queued = true;
        alert.record.status = std::move(job.record.status);
      }
    }
    LastRun run;
    ListRow row;
    row.alert = &alert;
    if (board->Find(id, &run)) row.run = &run;
    std::map<std::string, TimeStamp> changes;
    std::string ignored;
    // Indexing after the count check cannot add an entry.
    if (ReadLastChanges(host->folders.data, &changes, &ignored) && changes.count(id) != 0) {
      row.last_change = changes[id];
    }
    FillHealth(host->health.get(), id, &row);
    SendHtml(res, ListRowHtml(row, *token));
  };
  pages.run_log = [host, token, board](const httplib::Request& req, httplib::Response& res) {
    AlertRecord record;
    std::string error;
    if (!LoadAlert(*host, req.matches[1].str(), &record, &error)) {
      SendHtml(res, MessagePage("Run log", error, *token, true), 404);
      return;
    }
    std::string log;
    bool cut = false;
    // When the log has no newline, find returns npos, and npos + 1 wraps to 0, so nothing is
    // erased and the whole tail is shown.
    if (host->store.disk->ReadFileTail(RunLogPath(host->folders.log, record.id, Now()), kRunLogTail,
                                       &log, &cut) &&
        cut) {
      // A cut end starts at a whole line.
      log.erase(0, std::min(log.find('\n') + 1, log.size()));
    }
    LastRun run;
    // An unknown run gives no notice on the log page.
    const bool known = board->Find(record.id, &run);
    SendHtml(res, RunLogPageHtml(record, known ? &run : nullptr, log, cut, *token));
  };
  return pages;
}

}  // namespace vlm
