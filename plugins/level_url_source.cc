#include "plugins/level_url_source.h"

#include <string_view>

#include "content/extraction.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

constexpr int kMsgEmptyUrl = 2662;   // "Empty URL was specified."
constexpr int kMsgNoLevel = 2663;    // "No URL level was specified."
constexpr int kMsgBadLevels = 2664;  // "Invalid URL information was specified.\n%s"

bool ReadText(std::string_view text, std::string_view key, std::string* value) {
  std::string_view raw;
  if (!ReadElementView(text, key, &raw)) return false;
  *value = Unescape(raw);
  return true;
}

// The level's text without the values of url, post_data and append: those
// may be formatting configurations, whose items have a <type> of their own
// that must not be taken for the level's.
std::string OwnKeys(std::string_view content) {
  std::string own(content);
  for (std::string_view key : {"url", "post_data", "append"}) {
    ElementSpan span;
    if (FindElement(own, key, &span)) own.erase(span.begin, span.end - span.begin);
  }
  return own;
}

// A formatting configuration's output on the previous page; false when the
// value is a literal or extracts nothing.
bool Evaluate(const std::string& page, std::string_view value, std::string* output) {
  std::string input = page, error;
  return ApplyFormatting(&input, value, output, &error);
}

std::string EvaluateOrLiteral(const std::string& page, const std::string& value) {
  std::string output;
  return Evaluate(page, value, &output) ? output : value;
}

// What may follow a tag's name: its end or the blank before attributes.
bool IsTagEnd(char c) { return c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string UpToZero(std::string text) {
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

bool TakeUrlLevel(std::string* rest, UrlLevel* level) {
  // Levels are taken in the order they are written. Looking for the plain
  // opening tag first would run a level written with attributes after the
  // plain ones that follow it, breaking the chain.
  constexpr std::string_view kOpen = "<url_level", kClose = "</url_level>";
  const std::string& text = *rest;
  size_t open = text.find(kOpen);
  while (open != std::string::npos && open + kOpen.size() < text.size() &&
         !IsTagEnd(text[open + kOpen.size()])) {
    open = text.find(kOpen, open + 1);
  }
  if (open == std::string::npos) return false;
  const size_t gt = text.find('>', open + kOpen.size());
  if (gt == std::string::npos) return false;
  const size_t close = text.find(kClose, gt + 1);
  if (close == std::string::npos) return false;
  const std::string content = text.substr(gt + 1, close - gt - 1);
  rest->erase(open, close + kClose.size() - open);

  *level = UrlLevel{};
  ReadText(content, "url", &level->url);
  ReadText(content, "append", &level->append);
  const std::string own = OwnKeys(content);
  level->has_user = ReadText(own, "user", &level->user);
  level->has_password = ReadText(own, "password", &level->password);
  std::string_view type;
  if (ReadElementView(own, "type", &type)) level->type = ReadInt(type);
  if (level->type == 2) level->has_post_data = ReadText(content, "post_data", &level->post_data);
  return true;
}

bool GetLevelUrlData(std::string_view configuration, const HttpOptions& options, std::string* data,
                     std::string* error) {
  std::string rest(configuration), page, result, last_error;
  std::string user, password, post_data;  // carried over from level to level
  UrlLevel level;
  while (TakeUrlLevel(&rest, &level)) {
    if (level.url.empty()) {
      *error = Message(kMsgEmptyUrl);
      return false;
    }
    if (level.has_user) user = level.user;
    if (level.has_password) password = level.password;
    if (level.has_post_data) post_data = level.post_data;

    HttpCall call;
    call.url = EvaluateOrLiteral(page, level.url);
    // Post data goes with a POST only: a GET level after a POST level must
    // not send a body.
    if (level.type == 2) {
      call.verb = "POST";
      call.post_data = EvaluateOrLiteral(page, post_data);
    }
    if (!user.empty()) {
      call.user = user;
      call.password = password;
    }
    std::string piece;
    if (!level.append.empty() && Evaluate(page, level.append, &piece)) result += piece;

    HttpResult response = PerformHttp(call, options);
    if (response.result != 0) {
      last_error = Message(response.result);
      page.clear();
    } else {
      page = UpToZero(std::move(response.body));
    }
  }
  result += page;
  if (result.empty()) {
    *error = last_error;
    return false;
  }
  result.push_back('\0');
  *data = std::move(result);
  return true;
}

std::string LevelUrlSourceDescription() { return Message(msg::kDescribeLevelUrl); }

bool CheckLevelUrlDialog(std::string_view text, std::string* result) {
  std::string rest(text);
  UrlLevel level;
  bool any = false;
  const char* reason = nullptr;
  while (reason == nullptr && TakeUrlLevel(&rest, &level)) {
    any = true;
    if (level.url.empty()) reason = Message(kMsgEmptyUrl);
  }
  if (!any) reason = Message(kMsgNoLevel);
  if (reason != nullptr) {
    *result = FormatMessage(kMsgBadLevels, reason);
    return false;
  }
  *result = text;
  return true;
}

}  // namespace vlm
