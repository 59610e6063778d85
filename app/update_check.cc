/*
 * Builds the update request, fetches its reply and tests that reply against the UpdateNotice
 * change history kept in the data folder. The status file is read before fetching and rewritten
 * only after the conditions pass, so news that fails or is stopped is retried on the next check.
 */
#include "app/update_check.h"

#include "engine/alert_file.h"
#include "engine/status_file.h"
#include "plugins/url_source.h"
#include "settings/settings_store.h"
#include "ui/html.h"

namespace vlm {

std::string UpdateRequestUrl(std::string_view endpoint, std::string_view installation) {
  std::string url(endpoint);
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "of=1&ver=";
  url += kProgramVersion;
  url += "&id=";
  url += UrlSegment(installation);
  return url;
}

std::vector<Condition> UpdateNoticeConditions() {
  return {
      Condition{kConditionGreater, "version", kProgramVersion, "", false},
      Condition{kConditionChanged, "version", "", "", false},
      Condition{kConditionChanged, "update_time", "", "", false},
  };
}

bool CheckForUpdate(const UpdateCheckSetup& setup, Disk& disk, std::string* update_text,
                    std::string* error, std::stop_token stop) {
  if (setup.endpoint.empty()) return false;
  const std::string status_path = StatusFilePath(AlertFilePath(setup.data_folder, kUpdateNoticeId));
  AlertStatus status;
  ReadStatusFile(disk, status_path, &status);

  UrlSourceConfig source;
  source.url = UpdateRequestUrl(setup.endpoint, setup.installation);
  std::string data;
  if (!GetUrlData(WriteUrlSourceConfig(source), setup.http, &data, error)) return false;

  // Checked before evaluating, so the historic data is neither updated nor saved.
  if (stop.stop_requested()) return false;
  std::string log;
  // On false, the updated history is dropped and the status file stays as it was.
  if (!EvaluateAll(UpdateNoticeConditions(), &status.historic_data, data, {}, &log)) return false;

  *update_text = data.substr(0, data.find('\0'));
  std::string ignored;
  // A failed write still reports the news.
  WriteStatusFile(disk, status_path, status, &ignored);
  return true;
}

}  // namespace vlm
