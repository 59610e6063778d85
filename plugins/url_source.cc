/*
 * Reads and writes the web-page source's configuration, fetches its address over HTTP, describes
 * it and checks its property dialog. The configuration is a string of escaped keyed elements.
 * WriteUrlSourceConfig writes all five keys and ReadUrlSourceConfig reads them back. GetUrlData
 * reads the configuration through ReadUrlSourceConfig, and CheckUrlDialog writes it through
 * WriteUrlSourceConfig.
 */
#include "plugins/url_source.h"

#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/url.h"

namespace vlm {
namespace {

// Unescape undoes the Escape that WriteUrlSourceConfig applies to each text.
bool ReadText(std::string_view text, std::string_view key, std::string* value) {
  std::string_view raw;
  if (!ReadElementView(text, key, &raw)) return false;
  *value = Unescape(raw);
  return true;
}

}  // namespace

bool ReadUrlSourceConfig(std::string_view text, UrlSourceConfig* config) {
  *config = UrlSourceConfig{};
  const bool has_url = ReadText(text, "url", &config->url);
  ReadText(text, "user", &config->user);
  ReadText(text, "password", &config->password);
  std::string_view type;
  if (ReadElementView(text, "type", &type)) config->type = ReadInt(type);
  // post_data is read only for type 2, so post_data stored under a GET type is left empty.
  if (config->type == 2) ReadText(text, "post_data", &config->post_data);
  return has_url;
}

std::string WriteUrlSourceConfig(const UrlSourceConfig& config) {
  return StrPrintf("<%s>%s</%s><%s>%s</%s><%s>%s</%s><%s>%d</%s><%s>%s</%s>", "url",
                   Escape(config.url).c_str(), "url", "user", Escape(config.user).c_str(), "user",
                   "password", Escape(config.password).c_str(), "password", "type", config.type,
                   "type", "post_data", Escape(config.post_data).c_str(), "post_data");
}

bool GetUrlData(std::string_view configuration, const HttpOptions& options, std::string* data,
                std::string* error) {
  UrlSourceConfig config;
  ReadUrlSourceConfig(configuration, &config);
  HttpCall call;
  call.url = config.url;
  // Type 2 switches the call to POST with the stored data; any other type leaves the call's
  // default verb.
  if (config.type == 2) {
    call.verb = "POST";
    call.post_data = config.post_data;
  }
  if (!config.user.empty()) {
    call.user = config.user;
    call.password = config.password;
  }
  HttpResult result = PerformHttp(call, options);
  // A nonzero result is a message id. Its text becomes the error, and `data` is left untouched.
  if (result.result != 0) {
    *error = Message(result.result);
    return false;
  }
  *data = std::move(result.body);
  return true;
}

std::string UrlSourceDescription() { return Message(msg::kDescribeUrl); }

std::string UrlSourceSpecificDescription(std::string_view configuration) {
  std::string url;
  UrlParts parts;
  if (ReadText(configuration, "url", &url) &&
      SplitUrl(NormalizeUrl(url), kDialogHostLimit, &parts)) {
    return FormatMessage(msg::kUrlSourceSite, parts.host.c_str());
  }
  return UrlSourceDescription();
}

int CheckUrlDialog(const UrlDialogFields& fields, std::string* configuration) {
  UrlSourceConfig config;
  if (const int refused = CheckDialogUrl(fields.url, &config.url); refused != 0) return refused;
  config.user = fields.user;
  config.password = fields.password;
  if (fields.post) {
    config.type = 2;
    config.post_data = fields.post_data;
  }
  *configuration = WriteUrlSourceConfig(config);
  return 0;
}

}  // namespace vlm
