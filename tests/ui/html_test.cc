/*
 * Tests three HTML helpers by exact output. HtmlEscape replaces the characters that end text or
 * attributes. LinkifyEscaped escapes text and turns only web addresses into links. DownloadName
 * turns a notification name plus extension into a file name.
 */
#include "ui/html.h"

#include <gtest/gtest.h>

namespace vlm {
namespace {

TEST(HtmlTest, EscapesEveryCharacterThatEndsTextOrAttribute) {
  EXPECT_EQ(HtmlEscape("<script>a=\"1\" & b='2'</script>"),
            "&lt;script&gt;a=&quot;1&quot; &amp; b=&#39;2&#39;&lt;/script&gt;");
  // The length-3 constructor is needed to put a NUL byte into the input. The NUL is not kept; it
  // becomes a three-byte sequence between "a" and "b".
  EXPECT_EQ(HtmlEscape(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(HtmlTest, OnlyWebAddressesBecomeLinks) {
  struct Case {
    const char* text;
    const char* html;
  };
  const Case cases[] = {
      {"see https://example.com/a?b=1&c=2.",
       "see <a href=\"https://example.com/a?b=1&amp;c=2\" target=\"_blank\" "
       "rel=\"noopener noreferrer\">https://example.com/a?b=1&amp;c=2</a>."},
      {"(HTTP://x.org)",
       "(<a href=\"HTTP://x.org\" target=\"_blank\" rel=\"noopener noreferrer\">HTTP://x.org</a>)"},
      // The address ends at a quote: nothing after it gets into the attribute.
      {"http://a.b/\"onmouseover=\"x",
       "<a href=\"http://a.b/\" target=\"_blank\" rel=\"noopener noreferrer\">http://a.b/</a>"
       "&quot;onmouseover=&quot;x"},
      {"javascript:alert(1) data:text/html,<b> file:///etc/passwd",
       "javascript:alert(1) data:text/html,&lt;b&gt; file:///etc/passwd"},
      {"http:// alone", "http:// alone"},
      {"<a href=\"javascript:alert(1)\">x</a>",
       "&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkifyEscaped(c.text), c.html) << c.text;
}

TEST(HtmlTest, DownloadNamesAreSafeFileNames) {
  // Colons and slashes become underscores. Leading "../" parts, quotes, CR and LF are dropped. A
  // name of only dots falls back to "notification", and the name is cut to 80 characters before
  // the extension.
  EXPECT_EQ(DownloadName("Stock price: ACME/daily", ".vlm"), "Stock price_ ACME_daily.vlm");
  EXPECT_EQ(DownloadName("../../etc/passwd", ".vlm"), "etc_passwd.vlm");
  EXPECT_EQ(DownloadName("\"\r\nSet-Cookie: x", ".vlm"), "Set-Cookie_ x.vlm");
  EXPECT_EQ(DownloadName("...", ".vlm"), "notification.vlm");
  EXPECT_EQ(DownloadName(std::string(200, 'a'), ".vlm"), std::string(80, 'a') + ".vlm");
}

}  // namespace
}  // namespace vlm
