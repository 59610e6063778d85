// The update check of the one-second timer: the built-in "UpdateNotice"
// notification, which asks the update address for the newest version and
// passes when it names a version above ours that has not been seen yet. Its
// change history lives in its status file in the data folder.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "content/conditions.h"
#include "platform/disk.h"
#include "plugins/http_request.h"

namespace vlm {

inline constexpr char kUpdateNoticeId[] = "UpdateNotice";

struct UpdateCheckSetup {
  std::string endpoint;      // options\updateUrl; empty: no check
  std::string installation;  // sent as `id`
  std::string data_folder;   // holds the status file
  HttpOptions http;
};

// The endpoint with the query keys of (the kind, 1), ver and id added.
std::string UpdateRequestUrl(std::string_view endpoint, std::string_view installation);
// version above ours, version changed, update_time changed.
std::vector<Condition> UpdateNoticeConditions();

// Gathers and tests. True with the update text (up to its first zero byte)
// when there is news; the status file is then saved. False otherwise, with
// `error` set when gathering failed; a stop requested meanwhile keeps the
// news unseen for the next check.
bool CheckForUpdate(const UpdateCheckSetup& setup, Disk& disk, std::string* update_text,
                    std::string* error, std::stop_token stop = {});

}  // namespace vlm
