// The web-page information source: its configuration string, the gathering
// of one address, its descriptions and the check of its property dialog.
#pragma once

#include <string>
#include <string_view>

#include "plugins/builtin_keys.h"
#include "plugins/http_request.h"

namespace vlm {

inline constexpr const char* kUrlSourceKey = kWebPageSourceKey;  // the same plug-in

struct UrlSourceConfig {
  std::string url;
  std::string user;       // empty: no credentials are sent
  std::string password;   // stored as plain text
  int type = 0;           // 2 = POST; 0 (dialog) and 1 (old files) = GET
  std::string post_data;  // only when type is 2
};

// Reads the keys url, user, password, type and post_data; missing keys get
// their defaults, and post_data is read only when type is 2. False when
// there is no url (the configuration is then unusable).
bool ReadUrlSourceConfig(std::string_view text, UrlSourceConfig* config);
// All five keys in that order, texts escaped.
std::string WriteUrlSourceConfig(const UrlSourceConfig& config);

// Fetches the configured address. On success `data` is the body followed by
// one zero byte (empty for an empty body); on failure `error` is the text of
// the request's result id.
bool GetUrlData(std::string_view configuration, const HttpOptions& options, std::string* data,
                std::string* error);

std::string UrlSourceDescription();
// Names the web site (host) of the stored address; the general description
// when there is no address or it does not split.
std::string UrlSourceSpecificDescription(std::string_view configuration);

// What the property dialog's fields hold when the user confirms.
struct UrlDialogFields {
  std::string url;
  std::string user;
  std::string password;
  bool post = false;
  std::string post_data;
};

// 0 with the new configuration (address normalised; type 2 with the data
// when posting, else type 0 and no data), or the id of the message to show
// while the dialog stays open (103, 175).
int CheckUrlDialog(const UrlDialogFields& fields, std::string* configuration);

}  // namespace vlm
