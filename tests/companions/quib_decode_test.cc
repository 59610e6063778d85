// The mail reader's decoding: transfer encodings, encoded words, charsets,
// the choice of the text part and HTML to text.
#include <gtest/gtest.h>

#include <string>

#include "companions/quib/mail_message.h"
#include "companions/quib/mime_decode.h"

namespace vlm::quib {
namespace {

TEST(QuibDecodeTest, HeaderValuesDecodeEncodedWords) {
  const struct {
    const char* raw;
    const char* decoded;
  } kCases[] = {
      {"=?UTF-8?B?R3LDvMOfZQ==?=",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"=?iso-8859-1?q?Caf=E9_au_lait?=", "Caf\xC3\xA9 au lait"},
      {"=?US-ASCII?Q?plain?= text", "plain text"},
      // Blanks between two encoded words go; blanks beside plain text stay.
      {"=?utf-8?Q?a?= =?utf-8?Q?b?=  c =?utf-8?Q?d?=", "ab  c d"},
      // Folded over two lines, with a language tag on the charset.
      {"=?UTF-8*de?Q?K=C3=B6ln?=\r\n =?UTF-8?Q?_und_Bonn?=", "K\xC3\xB6ln und Bonn"},
      // Charsets beyond the three common ones go through iconv.
      {"=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
      // Not encoded words: left as written.
      {"=?utf-8?X?abc?= and =?broken", "=?utf-8?X?abc?= and =?broken"},
      {"=?utf-8?Q?has space?=", "=?utf-8?Q?has space?="},
      // Raw 8-bit bytes: UTF-8 when they are, else taken as Latin-1.
      {"  Caf\xC3\xA9  ", "Caf\xC3\xA9"},
      {"Caf\xE9", "Caf\xC3\xA9"},
      // An unknown charset keeps the text.
      {"=?x-unknown?Q?abc?=", "abc"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeHeaderValue(c.raw), c.decoded) << c.raw;
}

TEST(QuibDecodeTest, TransferEncodings) {
  EXPECT_EQ(DecodeQuotedPrintable("a=3Db =\r\nc  \r\nd=e9=ZZ="), "a=b c\r\nd\xE9=ZZ");
  EXPECT_EQ(DecodeQuotedPrintable("line\nnext"), "line\r\nnext");
  EXPECT_EQ(DecodeBase64Lenient("SGVs\r\nbG8*gd29y\nbGQ=\r\nignored"), "Hello world");

  std::string data;
  EXPECT_TRUE(DecodeBase64Strict("SGVsbG8=", &data));
  EXPECT_EQ(data, "Hello");
  EXPECT_TRUE(DecodeBase64Strict("SGVsbG8", &data));
  for (const char* bad : {"SGVs bG8=", "SGVsbG8===", "SG=VsbG8", "S", "SGVsb$8="}) {
    EXPECT_FALSE(DecodeBase64Strict(bad, &data)) << bad;
  }
}

TEST(QuibDecodeTest, BrokenUtf8IsReplacedNotPassedOn) {
  EXPECT_EQ(ToUtf8("ok \xC3\xA9 \xFF \xED\xA0\x80 \xC3", "utf-8"),
            "ok \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8("\xE9t\xE9", "\"ISO-8859-1\""), "\xC3\xA9t\xC3\xA9");
}

TEST(QuibDecodeTest, EveryCharsetComesOutAsValidUtf8) {
  const std::string beyond(
      "\x00\x00\x00"
      "A"
      "\x00\x11\x00\x00"
      "\x7F\xFF\xFF\xFF"
      "\x00\x00\xD8\x00",
      16);
  const std::string beyond_le(
      "A\x00\x00\x00"
      "\x00\x00\x11\x00",
      8);
  // Code points that UCS-4 can hold and Unicode cannot: every byte of what
  // they would encode to is replaced (4 + 6, then 4 for the surrogate).
  std::string replaced;
  for (int i = 0; i < 14; ++i) replaced += "\xEF\xBF\xBD";
  EXPECT_EQ(ToUtf8(beyond, "UCS-4"), "A" + replaced);
  const std::string junk = beyond + beyond_le + "\xFF\xFE\xC3(\xED\xA0\x80\x81";
  for (const char* charset :
       {"UCS-4", "UCS-4LE", "ISO-10646", "WCHAR_T", "UTF-32", "UTF-16", "UTF-7", "x-unknown", "//",
        "utf-8//ignore", "\" \"", "windows-1252", "iso-2022-jp", ""}) {
    const std::string text = ToUtf8(junk, charset);
    EXPECT_EQ(SanitizeUtf8(text), text) << charset;
  }
  EXPECT_EQ(ToUtf8(beyond_le, "UCS-4LE"), "A" + replaced.substr(0, 12));
}

TEST(QuibDecodeTest, TextPartIsTheFirstPlainTextThatIsNotAnAttachment) {
  const std::string message =
      "Subject: parts\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
      "\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative;\r\n boundary=inner\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Type: text/html\r\n"
      "\r\n"
      "<b>html</b>\r\n"
      "--inner\r\n"
      "Content-Type: TEXT/PLAIN; format; charset=\"iso-8859-1\"\r\n"
      "Content-Transfer-Encoding: Quoted-Printable\r\n"
      "\r\n"
      "r=E9sum=E9\r\n"
      "--inner--\r\n"
      "--outer\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Disposition: attachment; filename=notes.txt\r\n"
      "\r\n"
      "attached\r\n"
      "--outer--\r\n";
  EXPECT_EQ(SummarizeMessage(message, 1000).text, "r\xC3\xA9sum\xC3\xA9");

  // Only HTML, and the closing delimiter lost (a message cut at the limit).
  const std::string html_only =
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nno\r\n"
      "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "PHA+SGk8L3A+PHA+dGhlcmU8L3A+\r\n";
  EXPECT_EQ(SummarizeMessage(html_only, 1000).text, "Hi\r\n\r\nthere");

  // Neither: no text, the headers still count.
  const MailSummary image = SummarizeMessage(
      "From: a@b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n",
      1000);
  EXPECT_EQ(image.from, "a@b");
  EXPECT_EQ(image.text, "");
}

TEST(QuibDecodeTest, TextIsCutOnACharacterBoundary) {
  const std::string message = "Content-Type: text/plain; charset=utf-8\r\n\r\nab\xC3\xA9\xC3\xA9";
  EXPECT_EQ(SummarizeMessage(message, 3).text, "ab");
  EXPECT_EQ(SummarizeMessage(message, 4).text, "ab\xC3\xA9");
  // Headers only, with LF line ends.
  EXPECT_EQ(SummarizeMessage("Subject: only\n", 10).subject, "only");
}

TEST(QuibDecodeTest, HtmlToText) {
  const struct {
    const char* html;
    const char* text;
  } kCases[] = {
      {"<p>One\n  two</p><p>three<br>four</p>", "One two\r\n\r\nthree\r\nfour"},
      {"<head><title>t</title></head><SCRIPT>x<y</SCRIPT><style>p{}</style>shown<!-- <p>no -->",
       "shown"},
      {"a &amp; b &lt;c&gt; &#233;&#xE9; &nosuch; &", "a & b <c> \xC3\xA9\xC3\xA9 &nosuch; &"},
      {"<a href=\"x\">link</a> text <b", "link text"},
      {"&#0;&#x110000;&#9999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace vlm::quib
