// The save commands of a notification's property sheets. Each loads the
// notification afresh by id, changes only the fields of its own sheet,
// lets the plug-ins whose configuration it replaced clean up, saves, and
// hands the result to the engine, so two open sheets never undo each
// other's changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/alert_record.h"
#include "ui/ui_host.h"

namespace vlm {

// Loads the notification by id, applies `change`, and saves it with the
// clean-up and the engine's Update. `change` returns false with a message
// to leave everything as it was. `saved` (may be null) gets the result.
bool EditAlert(const WebUiHost& host, std::string_view id,
               const std::function<bool(AlertRecord* record, std::string* message)>& change,
               AlertRecord* saved, std::string* error);

// Saves a new notification (its id already set) and schedules it. Refused
// like the sheets: without a name, or too large to be read back.
bool CreateAlert(const WebUiHost& host, const AlertRecord& record, std::string* error);

// False with 3100 for an empty name, 2007 for a text too large for an alert
// file.
bool CheckAlertRecord(const AlertRecord& record, std::string* message);

struct InformationSheet {
  std::string name;
  std::string description;
  PluginSlot source;
};
bool SaveInformationSheet(const WebUiHost& host, std::string_view id, const InformationSheet& sheet,
                          std::string* error);

struct DeliveryOptions {
  std::int32_t send_limit = 0;
  std::int32_t duplicate_check = 0;
  std::int32_t send_period = 0;
  std::int32_t info_gather_retry = 0;
  std::int32_t send_retry = 0;
  std::string play_file;
};
bool SaveDeliveryOptions(const WebUiHost& host, std::string_view id, const DeliveryOptions& options,
                         std::string* error);
// The formatter or the sender (`slot` is &AlertRecord::format or &AlertRecord::send).
bool SaveDeliverySlot(const WebUiHost& host, std::string_view id, PluginSlot AlertRecord::*slot,
                      const PluginSlot& value, std::string* error);

struct FailureSheet {
  PluginSlot sender;
  std::string fail_string;
  bool popup = false;  // show the notice in a pop-up when the sender cannot deliver it
};
bool SaveFailureSheet(const WebUiHost& host, std::string_view id, const FailureSheet& sheet,
                      std::string* error);

// The tests sheet: the list (the result of the tests editor on the list it
// was shown) and the polling frequency.
bool SaveTests(
    const WebUiHost& host, std::string_view id,
    const std::function<bool(std::vector<Condition>* tests, std::string* message)>& change,
    std::string* error);
bool SaveQueryFrequency(const WebUiHost& host, std::string_view id, int minutes,
                        std::string* error);

// Forgets what change and increase/decrease detection remembered, also when
// the notification is waiting in the engine's queue with a newer status.
bool ClearHistoricData(const WebUiHost& host, std::string_view id, std::string* error);

// Reads a whole number field from `text`: false with 3106 (naming `label`)
// unless it is digits only and within [min, max].
bool ReadWholeNumber(const std::string& text, const char* label, int min, int max, int* value,
                     std::string* message);

}  // namespace vlm
