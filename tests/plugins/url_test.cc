/*
 * Tests the URL helpers: SplitUrl's parsing limits and defaults, JoinUrl rebuilding a URL from its
 * parts, NormalizeUrl's repairs of typed addresses, and CheckDialogUrl's result codes. Each table
 * case is labelled with its input, so a failure shows which URL broke.
 */
#include "plugins/url.h"

#include <gtest/gtest.h>

#include <string>

namespace vlm {
namespace {

TEST(UrlTest, SplitTable) {
  struct Case {
    std::string url;
    bool ok;
    const char* scheme = "";
    const char* host = "";
    int port = 0;
    const char* path = "";
  };
  // Only http and https are accepted, with default ports 80 and 443. The scheme is lowercased but
  // the host keeps its case, and user info and any "#" fragment are dropped. A 99-character host
  // passes and a 100-character host fails under the limit of 99, and the port must be 1 to 65535
  // written in digits.
  const Case cases[] = {
      {"http://example.com", true, "http", "example.com", 80, "/"},
      {"https://example.com/a/b?x=1#top", true, "https", "example.com", 443, "/a/b?x=1"},
      {"HTTP://Example.com:8080?q", true, "http", "Example.com", 8080, "/?q"},
      {"http://ann:pw@host:81/p", true, "http", "host", 81, "/p"},
      {"http://[::1]:8080/x", true, "http", "[::1]", 8080, "/x"},
      {"http://host/a b", true, "http", "host", 80, "/a b"},  // escaped when sent
      {"http://" + std::string(99, 'h') + "/", true, "http", "", 80, "/"},
      {"http://" + std::string(100, 'h') + "/", false},
      {"example.com/page", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"http://", false},
      {"http:///path", false},
      {"http://host:/", false},
      {"http://host:0/", false},
      {"http://host:65536/", false},
      {"http://host:8o/", false},
      {"http://ho st/", false},
      {"http://[::1/", false},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    ASSERT_EQ(SplitUrl(c.url, 99, &parts), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    // An empty expected host means the host is not compared, which is used for the long-host case.
    if (*c.host != '\0') {
      EXPECT_EQ(parts.host, c.host) << c.url;
    }
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
  }
}

TEST(UrlTest, JoinWritesOnlyAPortThatIsNotTheDefault) {
  UrlParts parts;
  ASSERT_TRUE(SplitUrl("https://u:p@host:443/a?b#c", 99, &parts));
  // User info survives joining, the fragment does not, and port 443 is omitted because it is the
  // https default.
  EXPECT_EQ(JoinUrl(parts), "https://u:p@host/a?b");
  ASSERT_TRUE(SplitUrl("http://host:8080", 99, &parts));
  EXPECT_EQ(JoinUrl(parts), "http://host:8080/");
}

TEST(UrlTest, NormalizeTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.example.com", "http://www.example.com"},
      {"//server\\share\\page.html", "http://server/share/page.html"},
      {"https://example.com\\a", "https://example.com/a"},
      {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},                      // not "http://HTTP://..."
      {"example.com/?go=http://other", "example.com/?go=http://other"},  // "http:" occurs
      {"///", "http://"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeUrl(in), out) << in;
}

TEST(UrlTest, DialogCheck) {
  std::string normalized = "unchanged";
  EXPECT_EQ(CheckDialogUrl("", &normalized), 103);
  EXPECT_EQ(CheckDialogUrl("http://", &normalized), 175);
  EXPECT_EQ(CheckDialogUrl("example.com/?go=http://other", &normalized), 175);
  // 200 characters fail and 199 pass. A text that normalizes to something SplitUrl rejects also
  // gets 175, and no failing call writes the output.
  EXPECT_EQ(CheckDialogUrl(std::string(200, 'h'), &normalized), 175);
  EXPECT_EQ(normalized, "unchanged");
  EXPECT_EQ(CheckDialogUrl(std::string(199, 'h'), &normalized), 0);  // the dialog allows 199
  EXPECT_EQ(CheckDialogUrl("example.com\\news", &normalized), 0);
  EXPECT_EQ(normalized, "http://example.com/news");
}

}  // namespace
}  // namespace vlm
