// The multi-level web reader: follows a chain of web pages, each level's
// address (and post data) computed from the page before it with extraction
// rules, each level optionally contributing a piece of text; the last page
// fetched ends the result.
//
// Configuration, typed by the user and stored verbatim: one or more
// <url_level>...</url_level> elements (attributes on the opening tag are
// ignored), each holding url, user, password, type (2 = POST), post_data and
// append. url, post_data and append are literals or formatting
// configurations evaluated against the previous page; user, password and
// post_data carry over to later levels that do not set them.
#pragma once

#include <string>
#include <string_view>

#include "plugins/builtin_keys.h"
#include "plugins/http_request.h"

namespace vlm {

// One level as written in the configuration.
struct UrlLevel {
  std::string url;  // empty: the level is unusable
  std::string user;
  std::string password;
  int type = 0;           // 2 = POST
  std::string post_data;  // read only when type is 2
  std::string append;
  // Which of the carried-over keys the level sets itself.
  bool has_user = false;
  bool has_password = false;
  bool has_post_data = false;
};

// Takes the first level out of `rest` (tags included); false when there is
// no complete level left.
bool TakeUrlLevel(std::string* rest, UrlLevel* level);

// On success `data` is the result text followed by one zero byte. A failure
// is "Empty URL was specified." for a level without url, else the last
// request's failure text (empty when there was none).
bool GetLevelUrlData(std::string_view configuration, const HttpOptions& options, std::string* data,
                     std::string* error);

std::string LevelUrlSourceDescription();  // also the specific one

// The property dialog's OK: true with the text unchanged as configuration in
// `result`, or false with the message to show while the dialog stays open.
bool CheckLevelUrlDialog(std::string_view text, std::string* result);

}  // namespace vlm
