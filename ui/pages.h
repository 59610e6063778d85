// The pages of the main window, rendered on the server. Every text that
// comes from a notification, a plug-in, a log or a file is escaped here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "ui/alert_commands.h"
#include "ui/html.h"
#include "usecases/import_summary.h"

namespace vlm {

// `waiting` (escaped HTML) lists imports waiting for their wizard.
std::string ListPage(const std::vector<ListedAlert>& alerts, std::string_view token,
                     const PageNotice& notice, std::string_view waiting = {});

// The schedule sheet of `record`, its editor showing `shown` (the record's
// schedule, or the one just refused) with the description line.
std::string SchedulePage(const AlertRecord& record, const ScheduleRecord& shown,
                         std::string_view token, const PageNotice& notice);

// The step messages of a test run.
// `sent_anyway`: the run went without its tests and duplicate check.
std::string TestRunPage(const AlertRecord& record, const RunResult& result, std::string_view token,
                        bool sent_anyway = false);

// What the notification will do, with the command that saves it.
std::string ImportSummaryPage(const AlertRecord& record, const AlertSummary& summary,
                              std::string_view pending_id, std::string_view token);

struct LogText {
  std::string title;
  std::string text;
  bool cut = false;  // only the end of a longer file
};
// Today's activity log and the run log of the day of each notification.
std::string ActivityPage(const LogText& activity, const std::vector<LogText>& run_logs,
                         std::string_view token);

// A page that only says something (an error, or that the program stops).
std::string MessagePage(std::string_view title, std::string_view text, std::string_view token,
                        bool error);

}  // namespace vlm
