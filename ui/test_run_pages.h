// The list's Test command: POST /alert/<id>/test runs the notification now
// and answers with a redirect to its results (GET /alert/<id>/test/<key>),
// so that reloading the results page never runs it again. With the form's
// "send_anyway" box the run sends whatever its tests and the duplicate
// check say, so that a delivery can be tried without clearing the history
// (the send period and limit still hold). The server keeps the last 32
// results; an older or unknown key says so and offers to run the test again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/page_context.h"
#include "ui/ui_host.h"
#include "usecases/alert_cases.h"

namespace vlm {

// Runs the notification now, enabled or not. With `send_anyway` the run
// goes without its tests and duplicate check; the stored notification and
// its queued job keep both (only the status of the run is kept).
bool TestRunAlert(const WebUiHost& host, std::string_view id, bool send_anyway, RunResult* result,
                  AlertRecord* record, std::string* error);

struct TestRunPages {
  UiHandler run;     // POST /alert/<id>/test
  UiHandler result;  // GET /alert/<id>/test/<key>
};
// `context` must outlive the handlers.
TestRunPages MakeTestRunPages(PageContext& context);

// The "Test" form of a notification, with the "send even if nothing
// changed" box (escaped HTML).
std::string TestForm(const AlertRecord& record, std::string_view token);

}  // namespace vlm
