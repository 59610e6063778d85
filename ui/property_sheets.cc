/*
 * Holds the saving commands behind the property sheets and alert creation, nearly all built on
 * EditAlert. EditAlert loads the stored record, lets a change function edit a copy, checks the
 * copy, then stores and reschedules it. After that it cleans up plug-in data of the replaced
 * configuration. Where the publisher keeps a part, the change function refuses any new value that
 * differs from the stored one. ClearHistoricData works around the engine's queued copy, and
 * ReadWholeNumber parses the numeric fields the sheets post.
 */
#include "ui/property_sheets.h"

#include <algorithm>

#include "builtin/plugin_cleanup.h"
#include "content/conditions.h"
#include "engine/alert_file.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "ui/alert_commands.h"
#include "ui/page_messages.h"
#include "ui/publisher_update.h"

namespace vlm {
namespace {

// Returns whether SaveAndSchedule succeeded, copying its reason into `error` on failure.
bool Store(const WebUiHost& host, const AlertRecord& record, std::string* error) {
  const Outcome saved = SaveAndSchedule(host, record);
  if (!saved.ok()) *error = saved.reason;
  return saved.ok();
}

// The OR test keeps its history in a file named in its configuration; an
// edit of its conditions keeps that name, and cleaning up the old
// configuration would delete the history the new one goes on using. Such
// tests are left out of the clean-up.
AlertRecord CleanupView(const AlertRecord& before, const AlertRecord& after) {
  // The history file name of an OR test, or empty for any other test.
  auto history = [](const Condition& test) {
    return test.type == kConditionPlugin && test.tag == kTestOrKey
               ? ReadTestOrConfig(test.value).history
               : std::string();
  };
  AlertRecord view = before;
  // Removes from the old view each OR test whose history file is still named by some test after
  // the edit, so the clean-up leaves that file alone.
  std::erase_if(view.tests, [&](const Condition& old) {
    const std::string name = history(old);
    return !name.empty() && std::any_of(after.tests.begin(), after.tests.end(),
                                        [&](const Condition& t) { return history(t) == name; });
  });
  return view;
}

// Only space, tab, CR and LF count as blank; an empty name is blank.
bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

bool CheckAlertRecord(const AlertRecord& record, std::string* message) {
  if (Blank(record.name)) {
    *message = Message(msg::kUiNameMissing);
    return false;
  }
  // A name that is not blank goes on to the stored-size check, whose message is returned as is.
  return CheckStoredAlertSize(record, message);
}

bool EditAlert(const WebUiHost& host, std::string_view id,
               const std::function<bool(AlertRecord* record, std::string* message)>& change,
               AlertRecord* saved, std::string* error) {
  AlertRecord before;
  if (!LoadAlert(host, id, &before, error)) return false;
  AlertRecord after = before;
  // Change, check, then store: the first failure stops the chain with its message in `error`.
  if (!change(&after, error) || !CheckAlertRecord(after, error) || !Store(host, after, error)) {
    return false;
  }
  // Clean-up runs only after a successful store and compares the filtered old view with the new
  // record.
  if (host.plugins != nullptr) CleanupEditedAlert(*host.plugins, CleanupView(before, after), after);
  if (saved != nullptr) *saved = std::move(after);
  return true;
}

bool CreateAlert(const WebUiHost& host, const AlertRecord& record, std::string* error) {
  return CheckAlertRecord(record, error) && Store(host, record, error);
}

bool SaveInformationSheet(const WebUiHost& host, std::string_view id, const InformationSheet& sheet,
                          std::string* error) {
  return EditAlert(
      host, id,
      [&](AlertRecord* r, std::string* message) {
        // A kept source may be posted unchanged; only a differing one is refused.
        if (KeptByPublisher(*r, kProtectSource) && !(sheet.source == r->information_source)) {
          *message = Message(msg::kUiPartKept);
          return false;
        }
        r->name = sheet.name;
        r->description = sheet.description;
        r->information_source = sheet.source;
        return true;
      },
      nullptr, error);
}

bool SaveDeliveryOptions(const WebUiHost& host, std::string_view id, const DeliveryOptions& options,
                         std::string* error) {
  return EditAlert(
      host, id,
      [&](AlertRecord* r, std::string*) {
        r->send_limit = options.send_limit;
        r->duplicate_check = options.duplicate_check;
        r->send_period = options.send_period;
        r->info_gather_retry = options.info_gather_retry;
        r->send_retry = options.send_retry;
        r->play_file = options.play_file;
        return true;
      },
      nullptr, error);
}

bool SaveDeliverySlot(const WebUiHost& host, std::string_view id, PluginSlot AlertRecord::*slot,
                      const PluginSlot& value, std::string* error) {
  return EditAlert(
      host, id,
      [&](AlertRecord* r, std::string* message) {
        const int part = slot == &AlertRecord::format ? kProtectFormat
                         : slot == &AlertRecord::send ? kProtectSender
                                                      : 0;
        // Format and send map to their own protection bits before comparing the slot with the
        // stored one.
        if (KeptByPublisher(*r, part) && !(r->*slot == value)) {
          *message = Message(msg::kUiPartKept);
          return false;
        }
        r->*slot = value;
        return true;
      },
      nullptr, error);
}

bool SaveFailureSheet(const WebUiHost& host, std::string_view id, const FailureSheet& sheet,
                      std::string* error) {
  return EditAlert(
      host, id,
      [&](AlertRecord* r, std::string*) {
        r->fail_notice_config = sheet.sender;
        r->fail_string = sheet.fail_string;
        r->fail_notice = sheet.popup;
        return true;
      },
      nullptr, error);
}

bool SaveTests(
    const WebUiHost& host, std::string_view id,
    const std::function<bool(std::vector<Condition>* tests, std::string* message)>& change,
    std::string* error) {
  return EditAlert(
      host, id,
      [&](AlertRecord* r, std::string* message) {
        // The command edits a copy, so the result can be compared with the stored list before
        // anything is applied.
        std::vector<Condition> tests = r->tests;
        if (!change(&tests, message)) return false;
        // A command that changes nothing returns false from `change`, and the message it set
        // becomes the error.
        if (KeptByPublisher(*r, kProtectConditions) && tests != r->tests) {
          *message = Message(msg::kUiPartKept);
          return false;
        }
        r->tests = std::move(tests);
        return true;
      },
      nullptr, error);
}

bool SaveQueryFrequency(const WebUiHost& host, std::string_view id, int minutes,
                        std::string* error) {
  return EditAlert(
      host, id,
      [&](AlertRecord* r, std::string* message) {
        // The check frequency is protected along with the tests.
        if (KeptByPublisher(*r, kProtectConditions) && r->query_frequency != minutes) {
          *message = Message(msg::kUiPartKept);
          return false;
        }
        // The only caller shown passes 1 to 1440, which fits the 16-bit field.
        r->query_frequency = static_cast<std::uint16_t>(minutes);
        return true;
      },
      nullptr, error);
}

bool ClearHistoricData(const WebUiHost& host, std::string_view id, std::string* error) {
  AlertRecord before;
  if (!LoadAlert(host, id, &before, error)) return false;
  AlertRecord alert = before;
  alert.status.historic_data.clear();
  if (host.engine != nullptr) {
    // The engine keeps the status of a queued notification over the one it
    // is handed; take the jobs out first so that the cleared one counts.
    AlertRecord stopped = alert;
    // Only the engine sees this stopped copy; the record stored next keeps its original state.
    stopped.status.state = 1;
    host.engine->Update(stopped);
  }
  if (Store(host, alert, error)) return true;
  // Nothing was saved: queue it again as it was.
  if (host.engine != nullptr) host.engine->Update(before);
  return false;
}

bool ReadWholeNumber(const std::string& text, const char* label, int min, int max, int* value,
                     std::string* message) {
  // Only spaces are trimmed, so " 42 " reads as 42, while tabs or signs fail the digit check.
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  const std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  // At most nine digits, so the largest value parsed is 999999999, which fits an int before the
  // range check.
  bool ok = !digits.empty() && digits.size() <= 9 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int read = ok ? ReadInt(digits) : 0;
  ok = ok && read >= min && read <= max;
  if (!ok) {
    *message = FormatMessage(msg::kUiBadWholeNumber, label, min, max);
    return false;
  }
  *value = read;
  return true;
}

}  // namespace vlm
