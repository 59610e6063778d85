// What the main window does to the notifications of the data folder: the
// use cases of usecases/, answered the way the pages want them (true, or
// false with the message to show in `error`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "ui/ui_host.h"
#include "usecases/alert_cases.h"
#include "usecases/import_cases.h"

namespace vlm {

// Every notification of the data folder, by name (A-Z case folded).
std::vector<ListedAlert> ListAlerts(const WebUiHost& host,
                                    std::vector<UnreadableAlert>* unreadable = nullptr);

bool LoadAlert(const WebUiHost& host, std::string_view id, AlertRecord* record, std::string* error);
bool SetAlertEnabled(const WebUiHost& host, std::string_view id, bool enabled, AlertRecord* record,
                     std::string* error);
bool DeleteAlert(const WebUiHost& host, std::string_view id, AlertRecord* record,
                 std::string* error);
bool DuplicateAlert(const WebUiHost& host, std::string_view id, AlertRecord* copy,
                    std::string* error);
// Senders' secrets only with `include_secrets` ("include secrets" ticked).
bool ExportAlertText(const WebUiHost& host, std::string_view id, std::string* text,
                     AlertRecord* record, std::string* error, bool include_secrets = false);
// A kept start date keeps its day (message 3112); its time of day may change.
bool SaveAlertSchedule(const WebUiHost& host, std::string_view id, const ScheduleRecord& schedule,
                       std::string* error);
// Runs the notification now, enabled or not: the window's test run.
bool TestRunAlert(const WebUiHost& host, std::string_view id, RunResult* result,
                  AlertRecord* record, std::string* error);
bool PreviewImport(const WebUiHost& host, std::string_view text, ImportPreview* preview,
                   std::string* error);
bool ImportAlert(const WebUiHost& host, std::string_view text, AlertRecord* saved,
                 std::string* error, std::string_view id = {});

}  // namespace vlm
