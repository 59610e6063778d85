/*
 * Tests GetLevelUrlData, which walks a chain of <url_level> blocks, fetches a page for each level
 * over HTTP, and builds the gathered data from those pages. The tests also cover
 * CheckLevelUrlDialog and the description text. Level and Extract build configuration text;
 * Extract wraps a tag name in a format_group item, so a level's url, append or post_data can be
 * taken from a page. The fixture's server answers through Serve, which needs base, the server's
 * own address, so that pages can link to one another; SetUp fills base once the server runs.
 * Gather resets data and error before each call, so a stale value cannot pass a check.
 */
#include "plugins/level_url_source.h"

#include <gtest/gtest.h>

#include <string>

#include "http_test_server.h"
#include "platform/messages.h"

namespace vlm {
namespace {

using namespace std::string_literals;
using test::CannedResponse;
using test::ReceivedRequest;

constexpr char kAnnPw[] = "Basic YW5uOnB3";  // ann:pw

// attributes go inside the opening tag and must start with a blank, as in " id=\"first\"".
std::string Level(const std::string& content, const std::string& attributes = "") {
  return "<url_level" + attributes + ">" + content + "</url_level>";
}

// A formatting configuration with one item of `type` (1 string, 2 tag).
std::string Extract(const std::string& info, int type = 2) {
  return "<format_group><format_item><info>" + info + "</info><type>" + std::to_string(type) +
         "</type></format_item></format_group>";
}

// Pages by path; "base" is the server's own address, known once it runs.
class LevelUrlSourceTest : public ::testing::Test {
 protected:
  // The whole target is compared, so a query would stop a path from matching.
  CannedResponse Serve(const ReceivedRequest& request) {
    CannedResponse response;
    const std::string& path = request.target;
    // Each /auth/ page first answers 401 without a body, so the client has to retry with the
    // level's credentials.
    if (path.rfind("/auth/", 0) == 0 && !request.HasHeader("Authorization")) {
      response.status = 401;
      response.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
    } else if (path == "/one") {
      // Each page links to the next through a different tag, which the following level's Extract
      // picks out.
      response.body = "<h1>First</h1><a>" + base + "/two</a>";
    } else if (path == "/two") {
      response.body = "<h1>Second</h1><link>" + base + "/three</link>";
    } else if (path == "/three") {
      response.body = "the last page";
    } else if (path == "/zero") {
      // The s suffix keeps the zero byte and "def" in the body.
      response.body = "abc\0def"s;
    } else if (path.rfind("/auth/", 0) == 0) {
      // The echo of method, path and body shows, level by level, what was sent.
      response.body = request.method + " " + path + " [" + request.body + "]<id>42</id>";
    }
    return response;
  }

  bool Gather(const std::string& configuration) {
    data.clear();
    // error starts as "unset", so the tests can tell when a call cleared it.
    error = "unset";
    return GetLevelUrlData(configuration, HttpOptions{}, &data, &error);
  }

  std::string base;
  // base is declared before server, so it already exists when the server starts; requests only
  // arrive after SetUp has filled it.
  test::HttpTestServer server{[this](const ReceivedRequest& r) { return Serve(r); }};
  std::string data, error;

  void SetUp() override { base = server.Url(""); }
};

TEST_F(LevelUrlSourceTest, FollowsExtractedLinksAndAppendsEachLevelsPiece) {
  const std::string config =
      Level("<url>" + base + "/one</url><append>literal</append>", " id=\"first\"") +
      Level("<url>" + Extract("a") + "</url><append>" + Extract("h1") + "</append>") +
      Level("<append>" + Extract("h1") + "</append><url>" + Extract("link") + "</url>");
  ASSERT_TRUE(Gather(config)) << error;
  // The first level's "literal" does not appear. Each h1 extraction reads the page of the level
  // before it ("First" from /one, "Second" from /two), and the last page is appended whole with a
  // zero byte.
  EXPECT_EQ(data, "FirstSecondthe last page\0"s);
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The extraction items' own <type>2</type> is not the level's type.
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].target, std::string(i == 0 ? "/one" : i == 1 ? "/two" : "/three"));
  }
}

TEST_F(LevelUrlSourceTest, ASingleLevelGivesThePageUpToItsFirstZeroByte) {
  ASSERT_TRUE(Gather(Level("<url>" + base + "/zero</url>"))) << error;
  // Bytes after the page's first zero are dropped, and that zero stays.
  EXPECT_EQ(data, "abc\0"s);
}

TEST_F(LevelUrlSourceTest, CredentialsAndPostDataCarryOverToLaterLevels) {
  const std::string config = Level("<url>" + base +
                                   "/auth/1</url><user>ann</user><password>pw</password>"
                                   "<type>2</type><post_data>q=1</post_data>") +
                             Level("<url>" + base + "/auth/2</url><type>2</type>") +
                             Level("<url>" + base + "/auth/3</url><type>2</type><post_data>" +
                                   Extract("id") + "</post_data>") +
                             Level("<url>" + base + "/auth/4</url>");
  ASSERT_TRUE(Gather(config)) << error;
  // Only the last page becomes data; the earlier /auth pages show up only in the recorded
  // requests.
  EXPECT_EQ(data, "GET /auth/4 []<id>42</id>\0"s);

  struct Expected {
    const char* target;
    const char* method;
    const char* body;
  };
  // Credentials and post data carry over until replaced: level 3's body is the id extracted from
  // level 2's page. Levels 1 to 3 set type 2 and go as POST, while level 4 sets no type and goes
  // as GET.
  const Expected expected[] = {{"/auth/1", "POST", "q=1"},
                               {"/auth/2", "POST", "q=1"},
                               {"/auth/3", "POST", "42"},
                               {"/auth/4", "GET", ""}};  // post data goes with a POST only
  for (const Expected& e : expected) {
    bool authorized = false;
    for (const ReceivedRequest& r : server.Requests()) {
      // The first, unauthenticated try of each page is skipped; only the retried request carries
      // the header.
      if (r.target != e.target || !r.HasHeader("Authorization")) continue;
      authorized = true;
      EXPECT_EQ(r.Header("Authorization"), kAnnPw) << e.target;
      EXPECT_EQ(r.method, e.method) << e.target;
      EXPECT_EQ(r.body, e.body) << e.target;
    }
    EXPECT_TRUE(authorized) << e.target;
  }
}

TEST_F(LevelUrlSourceTest, Failures) {
  // A level without url stops the gathering, whatever came before.
  for (const std::string& bad : {"<user>ann</user>"s, "<url></url>"s}) {
    // The first level fetches fine, yet the second level makes the whole call fail.
    EXPECT_FALSE(Gather(Level("<url>" + base + "/three</url>") + Level(bad)));
    EXPECT_EQ(error, Message(2662));
  }
  // An extraction that finds nothing leaves the literal, which is no address.
  const std::string unusable = Level("<url>" + Extract("nowhere") + "</url>");
  EXPECT_FALSE(Gather(unusable));
  EXPECT_EQ(error, Message(175));
  // A failed level is forgotten once a later one brings text.
  ASSERT_TRUE(Gather(unusable + Level("<url>" + base + "/three</url>"))) << error;
  EXPECT_EQ(data, "the last page\0"s);
  // Nothing gathered and nothing failed: no reason.
  EXPECT_FALSE(Gather("no levels"));
  EXPECT_EQ(error, "");
  // An empty page gathers nothing, which fails as well, again with no error text.
  EXPECT_FALSE(Gather(Level("<url>" + base + "/empty</url>")));
  EXPECT_EQ(error, "");
  EXPECT_EQ(data, "");
}

TEST(LevelUrlDialogTest, AcceptsOnlyLevelsThatAllHaveAnAddress) {
  const std::string good = Level("<url>http://a/</url>", " x=\"1\"") + Level("<url>b</url>");
  struct Case {
    std::string text;
    bool ok;
    std::string result;
  };
  // Broken nesting, or a level without an address, is rejected with message 2664 wrapping the
  // specific reason; an accepted text comes back unchanged in result.
  const Case cases[] = {
      {good, true, good},
      {"<url>http://a/</url>", false, FormatMessage(2664, Message(2663))},
      {"<url_level><url>a</url>", false, FormatMessage(2664, Message(2663))},
      {"<url_levels><url>a</url></url_level>", false, FormatMessage(2664, Message(2663))},
      {good + Level("<user>u</user>"), false, FormatMessage(2664, Message(2662))},
  };
  for (const Case& c : cases) {
    std::string result;
    EXPECT_EQ(CheckLevelUrlDialog(c.text, &result), c.ok) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
  }
  EXPECT_EQ(LevelUrlSourceDescription(), "Gets the information from multiple web pages");
}

}  // namespace
}  // namespace vlm
