/*
 * Tests the URL source plugin end to end: its configuration string is written and parsed back, and
 * GetUrlData is driven against a local HTTP test server or a swapped-in transport to check the
 * verb, body and credentials it sends. They also check the error texts, descriptions and dialog
 * validation. Echo is the server handler shared by the fetch tests: it reflects each request back
 * so the returned data shows what was sent.
 */
#include "plugins/url_source.h"

#include <gtest/gtest.h>

#include <string>

#include "http_test_server.h"
#include "platform/text.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::ReceivedRequest;

// Echoes the request; challenges for credentials so that curl sends them.
CannedResponse Echo(const ReceivedRequest& request) {
  // With no status set, the response keeps the CannedResponse default, so only an unauthenticated
  // "/auth" request gets 401.
  CannedResponse response;
  if (request.target == "/auth" && !request.HasHeader("Authorization")) {
    response.status = 401;
    response.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
  }
  // For example, a POST of "a=1 2" to "/post" comes back as "POST /post\na=1%202" once the client
  // has percent-encoded the space.
  response.body = request.method + " " + request.target + "\n" + request.body;
  return response;
}

// Keys come out in a fixed order, url, user, password, type, post_data, and each value is written
// unchanged.
TEST(UrlSourceConfigTest, WritesAllKeysInOrder) {
  UrlSourceConfig config;
  config.url = "http://example.com/a";
  config.user = "ann";
  config.password = "pw";
  config.type = 2;
  config.post_data = "q=1";
  EXPECT_EQ(WriteUrlSourceConfig(config),
            "<url>http://example.com/a</url><user>ann</user><password>pw</password>"
            "<type>2</type><post_data>q=1</post_data>");
}

// Angle brackets and a literal "</url>" inside values must not end a tag early, whether the text
// has been escaped once by WriteUrlSourceConfig or twice with the file's own Escape.
TEST(UrlSourceConfigTest, UrlWithAngleBracketSurvivesStoringAndReloading) {
  UrlSourceConfig config;
  config.url = "http://example.com/search?q=a<b&r=</url>";
  config.password = "p<w";
  config.type = 2;
  config.post_data = "x=<y>";
  // The alert file escapes the whole string once more when it stores it.
  const std::string stored = Escape(WriteUrlSourceConfig(config));
  UrlSourceConfig reloaded;
  // Unescape undoes only the file's extra layer, so ReadUrlSourceConfig sees exactly what
  // WriteUrlSourceConfig produced.
  ASSERT_TRUE(ReadUrlSourceConfig(Unescape(stored), &reloaded));
  EXPECT_EQ(reloaded.url, config.url);
  EXPECT_EQ(reloaded.password, config.password);
  EXPECT_EQ(reloaded.post_data, config.post_data);
}

TEST(UrlSourceConfigTest, DefaultsAndPostDataOnlyForType2) {
  UrlSourceConfig config;
  // A missing url makes the read fail, but the keys that are present are still stored and type
  // falls back to 0.
  EXPECT_FALSE(ReadUrlSourceConfig("<user>ann</user>", &config));
  EXPECT_EQ(config.user, "ann");
  EXPECT_EQ(config.type, 0);

  // Reusing the same config shows that a key missing from the text is reset: user goes back to
  // empty rather than keeping "ann".
  ASSERT_TRUE(ReadUrlSourceConfig("<url>u</url><type>1</type><post_data>d</post_data>", &config));
  EXPECT_EQ(config.type, 1);
  // post_data is dropped for any type other than 2, even when the text contains it.
  EXPECT_EQ(config.post_data, "");
  EXPECT_EQ(config.user, "");
  ASSERT_TRUE(ReadUrlSourceConfig("<url>u</url><type>2</type><post_data>d</post_data>", &config));
  EXPECT_EQ(config.post_data, "d");
}

TEST(UrlSourceTest, GetDataChoosesVerbDataAndCredentials) {
  test::HttpTestServer server(&Echo);
  struct Case {
    int type;
    const char* user;
    const char* path;
    std::string expected;
    bool authorized;
  };
  // Type 1 is still sent as a GET; only type 2 sends post_data. Every case sets the password
  // "secret", so the last case shows that a password without a user adds no Authorization header.
  const Case cases[] = {
      {0, "", "/get", "GET /get\n", false},
      {1, "", "/get", "GET /get\n", false},  // old files' GET
      {2, "", "/post", "POST /post\na=1%202", false},
      {0, "ann", "/auth", "GET /auth\n", true},
      {0, "", "/auth", "GET /auth\n", false},  // a password alone is never sent
  };
  for (const Case& c : cases) {
    UrlSourceConfig config;
    config.url = server.Url(c.path);
    config.user = c.user;
    config.password = "secret";
    config.type = c.type;
    config.post_data = "a=1 2";
    std::string data;
    std::string error;
    // The request count is taken before the call because the "/auth" cases make two requests, one
    // that is challenged and a retry with credentials.
    const size_t before = server.Requests().size();
    ASSERT_TRUE(GetUrlData(WriteUrlSourceConfig(config), HttpOptions{}, &data, &error))
        << c.type << " " << c.path << ": " << error;
    // The returned data always carries one trailing null byte after the response body.
    EXPECT_EQ(data, c.expected + std::string(1, '\0')) << c.type << " " << c.path;
    const auto seen = server.Requests();
    // Only the last request is checked, because that is the one whose answer became the data.
    EXPECT_EQ(seen.back().HasHeader("Authorization"), c.authorized) << c.user << c.path;
    EXPECT_GE(seen.size(), before + 1);
  }
}

TEST(UrlSourceTest, FailuresBecomeTheirTexts) {
  std::string data = "kept";
  std::string error;
  // The output data is passed as "kept" so the test can check that it is left untouched on both
  // failures.
  EXPECT_FALSE(GetUrlData("<user>ann</user>", HttpOptions{}, &data, &error));
  EXPECT_EQ(error, "Invalid URL was used.");
  HttpOptions options;
  options.connect_timeout = 2s;
  // Port 1 on the loopback address normally refuses the connection; the 2 second connect timeout
  // limits the wait if the attempt hangs instead.
  EXPECT_FALSE(GetUrlData("<url>http://127.0.0.1:1/</url>", options, &data, &error));
  EXPECT_EQ(error, "Unable to send the http request.");
  EXPECT_EQ(data, "kept");
}

// The source speaks HTTP through the transport seam: a test can answer in
// place of a server, and sees the exchange the source asked for.
TEST(UrlSourceTest, GoesThroughTheHttpTransport) {
  // The variable is static so the captureless lambda can record the call without capturing
  // anything.
  static HttpCall seen;
  const HttpTransport previous = SetHttpTransport([](const HttpCall& call, const HttpOptions&) {
    seen = call;
    HttpResult result;
    // The body ends in a null byte, and the data is expected back byte for byte.
    result.body = std::string("answered", 9);
    return result;
  });
  std::string data, error;
  const bool ok = GetUrlData(
      "<url>http://example.invalid/page</url><type>2</type>"
      "<post_data>q=1</post_data>",
      HttpOptions{}, &data, &error);
  // The old transport is put back before any ASSERT, because a failed ASSERT returns early and
  // would otherwise leave the fake in place for later tests.
  SetHttpTransport(previous);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(data, std::string("answered", 9));
  EXPECT_EQ(seen.url, "http://example.invalid/page");
  EXPECT_EQ(seen.verb, "POST");
  EXPECT_EQ(seen.post_data, "q=1");
}

TEST(UrlSourceTest, Descriptions) {
  EXPECT_EQ(UrlSourceDescription(), "Gets the information from an Internet address");
  // The host is taken without scheme, port or path, backslashes separate the path like slashes,
  // and a URL with no host falls back to the generic text.
  const std::pair<const char*, const char*> cases[] = {
      {"<url>https://www.example.com:8443/news</url>",
       "Gets the information from the web site: www.example.com"},
      {"<url>intranet\\pages\\a.html</url>", "Gets the information from the web site: intranet"},
      {"<url>http://</url>", "Gets the information from an Internet address"},
      {"<user>ann</user>", "Gets the information from an Internet address"},
  };
  for (const auto& [config, text] : cases) {
    EXPECT_EQ(UrlSourceSpecificDescription(config), text) << config;
  }
}

TEST(UrlSourceTest, DialogCheck) {
  UrlDialogFields fields;
  std::string configuration = "old";
  // Empty fields give 103 and an unusable URL gives 175; on either result the configuration string
  // is left as it was.
  EXPECT_EQ(CheckUrlDialog(fields, &configuration), 103);
  fields.url = "http://";
  EXPECT_EQ(CheckUrlDialog(fields, &configuration), 175);
  EXPECT_EQ(configuration, "old");

  fields.url = "example.com\\form";
  fields.user = "ann";
  fields.password = "pw";
  fields.post_data = "q=1";
  ASSERT_EQ(CheckUrlDialog(fields, &configuration), 0);
  // With post false the dialog stores type 0 and an empty post_data, even though the post_data
  // field is filled in.
  EXPECT_EQ(configuration,
            "<url>http://example.com/form</url><user>ann</user><password>pw</password>"
            "<type>0</type><post_data></post_data>");
  fields.post = true;
  ASSERT_EQ(CheckUrlDialog(fields, &configuration), 0);
  EXPECT_EQ(configuration,
            "<url>http://example.com/form</url><user>ann</user><password>pw</password>"
            "<type>2</type><post_data>q=1</post_data>");
}

}  // namespace
}  // namespace vlm
