/*
 * Tests the content formatters that turn received data into message text: the message builder's
 * template substitution, its stored configuration, its descriptions and dialog check, the message
 * file descriptions, the format-group formatter and the XSL formatter. Most formatter calls read
 * data as text up to its first zero byte and return the result with a zero byte appended, which
 * Counted reproduces for comparison. MsgBld writes a builder configuration, so the formatter tests
 * read the same stored form the dialog produces. The XSL tests check that load errors name the
 * failing document and line, that only an internal DTD is used for validation, and that no local
 * file's text reaches the output.
 */
#include "content/formatters.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/messages.h"
#include "platform/text.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;

// A text message as the host receives it: its zero byte counted.
std::string Counted(const std::string& text) { return text + '\0'; }

// Repeat 0 is the default and means no repeat; the cases show that repeat 1 behaves the same way.
std::string MsgBld(const std::string& tmpl, int repeat = 0) {
  return WriteMessageBuilderConfig({tmpl, repeat});
}

// The marker form splits at "=": the text before it is searched for, and the text after it ends
// the value. So "<From: =\r\n>" takes "Ann <a@x>" from the header line. With repeat, each pass
// removes the values it used: "<a>,<a>;" with repeat 2 takes 1 and 2 in the first pass and 3 and 4
// in the second.
TEST(MessageBuilderTest, TemplateForms) {
  const std::string four = "<a>1</a><a>2</a><a>3</a><a>4</a>";
  struct Case {
    const char* name;
    std::string tmpl;
    int repeat;
    std::string data;
    std::string expected;
  };
  // In "attribute form removes its span", the first pass finds the plain "<b>two</b>" ahead of the
  // earlier "<b x=1>", and the second pass then finds "one", giving "twoone". A repeat of 1000
  // yields only kMaxRepeat copies of "x".
  const Case cases[] = {
      {"tag", "Price: <price> USD", 0, "x<price>12</price>y", "Price: 12 USD"},
      {"tag without value", "Price: <price> USD", 0, "no price here", "Price:  USD"},
      {"letter case counts", "<P>", 0, "<p>1</p>", ""},
      {"start without end", "<a>", 0, "<a>1", ""},
      {"attribute form", "<b>", 0, "<b class=x>bold</b>", "bold"},
      {"marker form", "<From: =\r\n>", 0, "To: b\r\nFrom: Ann <a@x>\r\nSubject: s\r\n",
       "Ann <a@x>"},
      {"= without text before is a tag", "<=x>", 0, "<=x>v</=x> =x", "v"},
      {"= without text after is a tag", "<k=>", 0, "k=1 <k=>v</k=>", "v"},
      {"empty tag produces nothing", "a<>b", 0, "<>x</>", "ab"},
      {"< without > is copied", "x <a>, y <a", 0, "<a>1</a>", "x 1, y <a"},
      {"repeat removes found values", "<a>;", 3, four, "1;2;3;"},
      {"no repeat finds the first", "<a>;", 0, four, "1;"},
      {"repeat 1 is no repeat", "<a>,<a>;", 1, four, "1,1;"},
      {"each tag removes within a pass", "<a>,<a>;", 2, four, "1,2;3,4;"},
      {"passes go on after the values run out", "<a>;", 5, four, "1;2;3;4;;"},
      // A plain opening tag is looked for first, wherever it is.
      {"attribute form removes its span", "<b>", 2, "<b x=1>one</b><b>two</b>", "twoone"},
      {"repeat is capped", "x", 1000, "d", std::string(kMaxRepeat, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildMessage(c.tmpl, c.repeat, c.data), c.expected) << c.name;
  }
}

// 60000 bytes is over the limit, so both the plain form and the attribute form keep only the first
// 49999 bytes of the value.
TEST(MessageBuilderTest, ValueIsCutAt49999Bytes) {
  const std::string big(60000, 'v');
  EXPECT_EQ(BuildMessage("[<a>]", 0, "<a>" + big + "</a>"), "[" + big.substr(0, 49999) + "]");
  EXPECT_EQ(BuildMessage("[<a>]", 0, "<a q>" + big + "</a>"), "[" + big.substr(0, 49999) + "]");
}

TEST(MessageBuilderTest, FormatterPassesDataOrTemplateAndCountsTheZeroByte) {
  // The "s" literal keeps the embedded zero byte, so the empty-template check proves the data
  // passes through byte for byte, including the zero and 0xff. An empty template or no
  // configuration at all returns the data unchanged. A template with empty data still yields the
  // template text, counted.
  const std::string binary = "a\0b\xff"s;
  EXPECT_EQ(FormatWithMessageBuilder(MsgBld(""), binary), binary) << "same bytes, same size";
  EXPECT_EQ(FormatWithMessageBuilder(MsgBld(""), ""), "") << "no message";
  EXPECT_EQ(FormatWithMessageBuilder("", "data"), "data") << "no configuration at all";
  EXPECT_EQ(FormatWithMessageBuilder(MsgBld("Hi <name>"), ""), Counted("Hi <name>"));
  // Data is text up to its first zero byte, whether or not the zero is counted.
  for (const std::string& data : {"<n>Ann</n>"s, "<n>Ann</n>\0"s, "<n>Ann</n>\0<n>Bob</n>"s}) {
    // Text after the first zero, such as "<n>Bob</n>", is ignored, so all three inputs give the
    // same message.
    EXPECT_EQ(FormatWithMessageBuilder(MsgBld("Hi <n>!"), data), Counted("Hi Ann!"));
  }
}

TEST(MessageBuilderTest, ConfigurationEscapesTheTemplate) {
  const std::string stored = WriteMessageBuilderConfig({"<a></msg>", 3});
  // "<" in the template is written as "<>", so "<a></msg>" becomes "<>a><>/msg>" and cannot close
  // the msg element early; reading undoes this.
  EXPECT_EQ(stored, "<msg><>a><>/msg></msg><rep>3</rep>");
  const MessageBuilderConfig back = ReadMessageBuilderConfig(stored);
  EXPECT_EQ(back.tag, "<a></msg>");
  EXPECT_EQ(back.repeat, 3);
  // Without a rep element, the repeat reads back as 0.
  EXPECT_EQ(ReadMessageBuilderConfig("<msg>t</msg>").repeat, 0);
}

TEST(MessageBuilderTest, DescriptionsAndDialog) {
  EXPECT_EQ(MessageBuilderDescription(), Message(552));
  // The specific description depends on the template: empty, text without a tag, or text with one.
  EXPECT_EQ(MessageBuilderSpecificDescription(MsgBld("")), Message(558));
  EXPECT_EQ(MessageBuilderSpecificDescription(MsgBld("Fixed text")), Message(559));
  EXPECT_EQ(MessageBuilderSpecificDescription(MsgBld("Price <p>")), Message(560));

  struct Case {
    MessageDialogFields fields;
    bool ok;
    std::string result;
  };
  // When the first flag is off, the template and repeat are dropped. An empty template is refused
  // with message 131. The repeat is stored only when the third field is true, and it is kept
  // within 0 to 100, so 250 becomes 100 and -3 becomes 0.
  const Case cases[] = {
      {{false, "ignored", true, 5}, true, MsgBld("", 0)},
      {{true, "", false, 0}, false, Message(131)},
      {{true, "<a>", false, 7}, true, MsgBld("<a>", 0)},
      {{true, "<a>", true, 7}, true, MsgBld("<a>", 7)},
      {{true, "<a>", true, 250}, true, MsgBld("<a>", 100)},
      {{true, "<a>", true, -3}, true, MsgBld("<a>", 0)},
  };
  for (const Case& c : cases) {
    std::string result;
    EXPECT_EQ(CheckMessageDialog(c.fields, &result), c.ok) << c.result;
    EXPECT_EQ(result, c.result);
  }
}

TEST(MessageFileTest, Descriptions) {
  EXPECT_EQ(MessageFileDescription(), Message(553));
  // The stored path is unescaped, with "<>" turning back into "<", before it goes into message
  // 557; a configuration without a path gets the general description.
  EXPECT_EQ(MessageFileSpecificDescription("<path>/tmp/a<>b</path>"),
            FormatMessage(557, "/tmp/a<b"));
  EXPECT_EQ(MessageFileSpecificDescription("<app>x</app>"), Message(553));
}

constexpr char kPriceGroup[] =
    "<format_group><format_item><info>price</info><type>2</type></format_item></format_group>";

TEST(AdvancedFormatTest, AppliesTheConfigurationOrReportsTheFailingItems) {
  std::string message, error;
  const std::string two = "<price>12</price>\0<price>13</price>"s;
  // The data holds two counted messages. Only the text up to the first zero is formatted, so the
  // result is "12", not "13".
  ASSERT_TRUE(FormatAdvanced(kPriceGroup, two, &message, &error)) << error;
  EXPECT_EQ(message, Counted("12"));

  // A missing item is reported by its info name in message 682, an empty group by 683, and text
  // that is not a group by 684.
  EXPECT_FALSE(FormatAdvanced(kPriceGroup, "nothing", &message, &error));
  EXPECT_EQ(error, FormatMessage(682, "price"));
  EXPECT_FALSE(FormatAdvanced("<format_group></format_group>", "nothing", &message, &error));
  EXPECT_EQ(error, Message(683));
  EXPECT_FALSE(FormatAdvanced("plain text", "nothing", &message, &error));
  EXPECT_EQ(error, Message(684));

  EXPECT_EQ(AdvancedFormatDescription(), Message(688));
  std::string result;
  // On success the dialog leaves the configuration text as its result; on failure the result is
  // message 685 wrapping 687.
  EXPECT_TRUE(CheckAdvancedFormatDialog(kPriceGroup, &result));
  EXPECT_EQ(result, kPriceGroup);
  EXPECT_FALSE(CheckAdvancedFormatDialog("no groups", &result));
  EXPECT_EQ(result, FormatMessage(685, Message(687)));
}

constexpr char kListStyle[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"text\"/>"
    "<xsl:template match=\"/\"><xsl:for-each select=\"//v\">[<xsl:value-of select=\".\"/>]"
    "</xsl:for-each></xsl:template></xsl:stylesheet>";

// Expects the XSL formatter to fail and returns its error for the prefix checks.
std::string XslError(const std::string& stylesheet, const std::string& data) {
  std::string message, error;
  EXPECT_FALSE(FormatXsl(stylesheet, data, &message, &error));
  return error;
}

TEST(XslFormatTest, TransformsTheData) {
  std::string message, error;
  // The trailing zero is the counted form of the data and is not part of the XML.
  ASSERT_TRUE(FormatXsl(kListStyle, "<r><v>1</v><v>2</v></r>\0"s, &message, &error)) << error;
  EXPECT_EQ(message, Counted("[1][2]"));
  EXPECT_EQ(XslFormatDescription(), Message(713));
}

TEST(XslFormatTest, LoadFailuresNameTheDocumentAndTheParsersReason) {
  const std::string bad_style = XslError("<xsl:stylesheet", "<r/>");
  EXPECT_EQ(bad_style.rfind(FormatMessage(714, "the XSL document, line 1: "), 0), 0u) << bad_style;
  EXPECT_GT(bad_style.size(), FormatMessage(714, "the XSL document, line 1: ").size());

  const std::string bad_data = XslError(kListStyle, "<r>\n<v>1</w></r>");
  EXPECT_EQ(bad_data.rfind(FormatMessage(714, "the data, line 2: "), 0), 0u) << bad_data;
  EXPECT_NE(bad_data.find("mismatch"), std::string::npos) << bad_data;

  const std::string no_data = XslError(kListStyle, "");
  EXPECT_EQ(no_data.rfind(FormatMessage(714, "the data"), 0), 0u) << no_data;
}

TEST(XslFormatTest, TheDialogKeepsOnlyADocumentThatLoads) {
  std::string result;
  EXPECT_TRUE(CheckXslDialog(kListStyle, &result));
  EXPECT_EQ(result, kListStyle);
  // An empty, truncated or non-XML stylesheet is each rejected with the XSL document's prefix, and
  // the message replaces the result.
  for (const char* bad : {"", "<xsl:stylesheet", "not xml"}) {
    EXPECT_FALSE(CheckXslDialog(bad, &result)) << bad;
    EXPECT_EQ(result.rfind(FormatMessage(714, "the XSL document, line"), 0), 0u) << result;
  }
}

TEST(XslFormatTest, ValidatesAgainstADtdInsideTheDocumentOnly) {
  const std::string dtd = "<!DOCTYPE r [<!ELEMENT r (v*)><!ELEMENT v (#PCDATA)>]>";
  std::string message, error;
  EXPECT_TRUE(FormatXsl(kListStyle, dtd + "<r><v>1</v></r>", &message, &error)) << error;
  // "<w/>" is not declared by the internal DTD, so validation fails and the error names the data.
  const std::string invalid = XslError(kListStyle, dtd + "<r><v>1</v><w/></r>");
  EXPECT_EQ(invalid.rfind(FormatMessage(714, "the data, line"), 0), 0u) << invalid;

  // An external DTD is not fetched: only well-formedness is checked. This
  // one would make the document invalid if it were read.
  test::TempDir dir;
  test::WriteWhole(dir.File("r.dtd"), "<!ELEMENT r EMPTY>");
  const std::string external = "<!DOCTYPE r SYSTEM \"" + dir.File("r.dtd") + "\"><r><v>1</v></r>";
  // r.dtd declares r as empty, yet the data still formats as "[1]", which shows the file was not
  // read.
  EXPECT_TRUE(FormatXsl(kListStyle, external, &message, &error)) << error;
  EXPECT_EQ(message, Counted("[1]"));
}

TEST(XslFormatTest, ReadsNoLocalFiles) {
  test::TempDir dir;
  const std::string secret = dir.File("secret.xml");
  test::WriteWhole(secret, "<v>top secret</v>");

  const std::string reader =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:value-of select=\"document('" +
      secret + "')/v\"/>]</xsl:template></xsl:stylesheet>";
  std::string message, error;
  // The stylesheet's document() call points at a real local file; the transformation fails with
  // message 714, and the file's text appears nowhere in the error.
  EXPECT_FALSE(FormatXsl(reader, "<r/>", &message, &error));
  EXPECT_EQ(error.rfind(FormatMessage(714, ""), 0), 0u) << error;
  EXPECT_EQ(error.find("top secret"), std::string::npos) << error;

  // Nor through an external entity of the data: refused as invalid when the
  // DTD does not declare the elements, left unexpanded when it does.
  const std::string entity = "<!ENTITY e SYSTEM \"" + secret + "\">";
  EXPECT_FALSE(FormatXsl(kListStyle, "<!DOCTYPE r [" + entity + "]><r>&e;</r>", &message, &error));
  EXPECT_EQ(error.find("top secret"), std::string::npos) << error;
  const std::string declared = "<!DOCTYPE r [<!ELEMENT r ANY><!ELEMENT v ANY>" + entity + "]>";
  // With r and v declared the document is valid, but &e; stays unexpanded, so no v element exists
  // and the output is empty text, counted.
  ASSERT_TRUE(FormatXsl(kListStyle, declared + "<r>&e;</r>", &message, &error)) << error;
  EXPECT_EQ(message, Counted(""));
  // An external parameter entity is not read either, so there is nothing
  // complete to validate against.
  test::WriteWhole(dir.File("p.dtd"), "<!ELEMENT r EMPTY>");
  // p.dtd would make r empty and the data invalid; the output "[1]" shows the parameter entity was
  // not read.
  ASSERT_TRUE(FormatXsl(
      kListStyle,
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dir.File("p.dtd") + "\"> %p;]><r><v>1</v></r>",
      &message, &error))
      << error;
  EXPECT_EQ(message, Counted("[1]"));
}

}  // namespace
}  // namespace vlm
