// The notification list, the main window's first page: one compact row per
// notification (name, health marker, state, last run and its outcome, last
// change, next due, the commands in a menu), searched, filtered, sorted and
// cut into pages of 100 by ui/list_view.h from the address (?q=&state=
// &health=&sort=&dir=&page=, so that a view can be bookmarked). Open pages
// refresh a row after each run: the run board announces the id on the event
// stream and the page asks for that row again (GET /alert/<id>/row).
// A notification that is gone answers 404 there; the page then leaves it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/html.h"
#include "ui/list_view.h"
#include "ui/page_context.h"
#include "ui/run_board.h"

namespace vlm {

// The page for the rows of `slice`; `waiting` (escaped HTML) goes above it.
std::string ListPageHtml(const ListSlice& slice, const ListQuery& query, std::string_view token,
                         const PageNotice& notice, std::string_view waiting = {});
// One row, as the page holds it (a <tr>).
std::string ListRowHtml(const ListRow& row, std::string_view token);
// The notification's run log of today, with the reason of its last failure.
std::string RunLogPageHtml(const AlertRecord& record, const LastRun* run, std::string_view log,
                           bool cut, std::string_view token);

struct ListViewPages {
  // GET /: the page, with the notice the server kept for it.
  std::function<void(const httplib::Request&, httplib::Response&, const PageNotice&)> list;
  UiHandler row;      // GET /alert/<id>/row
  UiHandler run_log;  // GET /alert/<id>/log
  std::shared_ptr<RunBoard> board;
};
// Watches the host's engine for runs (when there is one) and posts "run"
// events to the host's queue. `context` must outlive the handlers.
ListViewPages MakeListViewPages(PageContext& context);

}  // namespace vlm
