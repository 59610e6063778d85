/*
 * Brings a published notification up to date from the notification directory. DirectoryUrl gives
 * the base address and PublisherUpdateUrl the request for one universal id. UpdateFromPublisher
 * loads the local copy, fetches and parses the published text, merges it with TakeOverPublished,
 * saves, then lets the plug-ins clean up and reschedules. A failure at any step before the save
 * leaves the saved notification untouched and is reported with one of the three messages below.
 */
#include "ui/publisher_update.h"

#include "builtin/plugin_cleanup.h"
#include "engine/alert_file.h"
#include "platform/messages.h"
#include "platform/timestamp.h"
#include "settings/settings_store.h"
#include "ui/alert_commands.h"
#include "ui/html.h"

namespace vlm {
namespace {

constexpr int kNotPublished = 3421;
constexpr int kNoDirectory = 3422;
constexpr int kUpdateFailed = 3423;

}  // namespace

// Empty both when there is no registry and when the value is missing; UpdateFromPublisher treats
// either as having no directory.
std::string DirectoryUrl(const WebUiHost& host) {
  std::string value;
  if (host.registry == nullptr ||
      !host.registry->GetValue(SettingsKey("options"), "directoryUrl", &value)) {
    return "";
  }
  return value;
}

std::string PublisherUpdateUrl(std::string_view base, std::string_view universal_id) {
  return std::string(base) + "get_alerterid.asp?id=" + UrlSegment(universal_id) +
         "&ver=" + kProgramVersion;
}

AlertRecord TakeOverPublished(const AlertRecord& local, const AlertRecord& published) {
  AlertRecord updated = local;
  updated.name = published.name;
  // The local bits decide, not the published ones: a part whose bit is clear keeps its local
  // value.
  const int bits = local.protect;
  if (bits & kProtectSource) updated.information_source = published.information_source;
  if (bits & kProtectConditions) {
    updated.tests = published.tests;
    updated.query_frequency = published.query_frequency;
  }
  if (bits & kProtectFormat) updated.format = published.format;
  if (bits & kProtectSender) updated.send = published.send;
  if (bits & kProtectStartDate) {
    // Only the day is taken over: a published start on some day at 00:00 and a local start at
    // 09:30 give that day at 09:30.
    updated.schedule.start = StartOfDay(published.schedule.start) + TimeOfDay(local.schedule.start);
  }
  return updated;
}

bool UpdateFromPublisher(const WebUiHost& host, std::string_view id, const HttpOptions& http,
                         AlertRecord* updated, std::string* error) {
  const std::string base = DirectoryUrl(host);
  if (base.empty()) {
    *error = Message(kNoDirectory);
    return false;
  }
  AlertRecord local;
  if (!LoadAlert(host, id, &local, error)) return false;
  if (local.universal_id.empty()) {
    *error = FormatMessage(kNotPublished, local.name.c_str());
    return false;
  }
  HttpCall call;
  call.url = PublisherUpdateUrl(base, local.universal_id);
  const HttpResult result = PerformHttp(call, http);
  if (result.result != 0) {
    *error = FormatMessage(kUpdateFailed, Message(result.result));
    return false;
  }
  // Parsed only: a published text's script includes are not run by an
  // update, which writes nothing but the notification itself.
  AlertRecord published;
  std::string reason;
  if (!ParseAlertText(UploadedAlertText(result.body), true, host.store.default_delivery, &published,
                      &reason)) {
    *error =
        FormatMessage(kUpdateFailed, FormatMessage(msg::kImportMalformed, reason.c_str()).c_str());
    return false;
  }
  AlertRecord changed = TakeOverPublished(local, published);
  if (!SaveAlert(host.store, changed, host.folders.data, &reason)) {
    *error = FormatMessage(kUpdateFailed, reason.c_str());
    return false;
  }
  // Runs only after a successful save and gets both the record as loaded and as saved, so a failed
  // save never has the old configuration cleaned up.
  if (host.plugins != nullptr) CleanupEditedAlert(*host.plugins, local, changed);
  if (host.engine != nullptr) host.engine->Update(changed);
  if (updated != nullptr) *updated = std::move(changed);
  return true;
}

}  // namespace vlm
