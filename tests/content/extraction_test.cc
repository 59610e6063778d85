#include "content/extraction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "content/xslt.h"
#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

struct ItemCase {
  std::int32_t type;
  const char* info;
  const char* delim;
  std::int32_t flag;
  std::string source;
  bool found;
  std::string output;
  std::string source_after;
};

void ExpectItems(const std::vector<ItemCase>& cases) {
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " info «" << c.info << "» flag "
                                    << c.flag << " source «" << c.source << "»");
    FormatItem item;
    item.type = c.type;
    item.info = c.info;
    item.delim = c.delim;
    item.flag = c.flag;
    std::string source = c.source, output;
    EXPECT_EQ(ExtractItem(&source, item, &output), c.found);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(source, c.source_after);
  }
}

const std::string kRegexPage = "Regular expression test <Start>success<end>.";

TEST(Extraction, TypesOnTheirDocumentedCases) {
  const std::string string_page = "String extract test,First_done_seCondremaining";
  ExpectItems({
      {kExtractRaw, "Hello there", "`", 0, "Raw string test", true, "Hello there",
       "Raw string test"},
      {kExtractString, "firstaasecond", "aa", 0, string_page, true, "_done_",
       "String extract test,remaining"},
      {kExtractString, "firstaasecond", "aa", 0,
       "String extract test,Firsnomatch_done_seCondremaining", false, "",
       "String extract test,Firsnomatch_done_seCondremaining"},
      {kExtractString, "firstaasecond", "aa", kCaseSensitive,
       "String extract test,Firstnomatch_done_seCondremaining", false, "",
       "String extract test,Firstnomatch_done_seCondremaining"},
      {kExtractTag, "tag_start", "`", kCaseSensitive, "Tag test is <tag_start>success</tag_start>.",
       true, "success", "Tag test is ."},
      {kExtractTag, "tag_start", "`", kCaseSensitive, "Tag test is <Tag_start>success</Tag_start>.",
       false, "", "Tag test is <Tag_start>success</Tag_start>."},
      {kExtractTag, "tag_start", "`", 0, "Tag test is <Tag_start>success</Tag_start1>.", false, "",
       "Tag test is <Tag_start>success</Tag_start1>."},
      {kExtractTag, "tag_starT", "`", 0, "Tag test is <Tag_start>success</tag_Start>.", true,
       "success", "Tag test is ."},
      {kExtractTag, "tag_starT", "`", 0, "Tag test is <Tag_start hede=\"a\">success</tag_Start>.",
       true, "success", "Tag test is ."},
      {kExtractRegexp, "<start>,<End>", ",", 0, kRegexPage, true, "success",
       "Regular expression test ."},
      {kExtractRegexp, "<Start>,<end>", ",", kCaseSensitive,
       "Regular expression test <start>success<End>.", false, "",
       "Regular expression test <start>success<End>."},
      {kExtractRegexp, "<[a-Z]+>,<[a-Z]+>", ",", 0, kRegexPage, true, "success",
       "Regular expression test ."},
      {kExtractRegMatch, "Success", "`", 0, "Regular expression test <start>success<end>.", true,
       "success", "Regular expression test <start><end>."},
      {kExtractRegMatch, "Success", "`", kCaseSensitive,
       "Regular expression test <start>success<end>.", false, "",
       "Regular expression test <start>success<end>."},
      {kExtractRegMatch, "<start.+end>", "`", 0, "Regular expression test <start>success<end>.",
       true, "<start>success<end>", "Regular expression test ."},
      {kExtractRevRegMatch, "delim.*", "`", 0, "Regular expression test <delim1>success</delim1>.",
       true, "delim1>.", "Regular expression test <delim1>success</"},
      {kExtractRevRegexp, "<a>.+,there</a>", ",", 0,
       "Regular expression test <a>hey</a><a>there</a>.", true, "<a>there</a>",
       "Regular expression test <a>hey</a>."},
      {kExtractString, "x", "`", 0, "axbxc", true, "b", "ac"},  // no delimiter: both parts are info
      {kExtractRegMatch, "a*", "`", 0, "", true, "", ""},
  });
}

TEST(Extraction, RuleDetails) {
  ExpectItems({
      // The start and end parts: up to the first and the second delimiter.
      {kExtractString, "a`b`c", "`", 0, "1a2b3c", true, "2", "13c"},
      {kExtractString, "x", "", 0, "axbxc", true, "b", "ac"},  // an empty delimiter splits nothing
      {kExtractString, "<`", "`", 0, "a<b", true, "", "ab"},   // an empty end part is found at once
      // An exact opening tag anywhere wins over an earlier one with attributes.
      {kExtractTag, "td", "`", 0, "<td class=a>1</td><td>2</td>", true, "2", "<td class=a>1</td>"},
      {kExtractTag, "tag", "`", 0, "<tag_start>x</tag>", true, "x",
       ""},  // the "<name" form is a prefix
      {kExtractTag, "b", "`", 0, "<b>1<b>2</b>3</b>", true, "1<b>2", "3</b>"},  // no nesting
      // The end expression starts where the start match ends: "^" anchors there.
      {kExtractRegexp, "<x>,^y", ",", 0, "<x>y!", true, "", "!"},
      {kExtractRegexp, "<x>,^y", ",", 0, "<x>zy", false, "", "<x>zy"},
      {kExtractRegexp, "(,)", ",", 0, "a(b)", false, "", "a(b)"},  // does not compile
      {kExtractRegMatch, "(a", "`", 0, "(a", false, "", "(a"},
      {kExtractRevRegMatch, "a*", "`", 0, "b", true, "",
       "b"},  // the empty match at the end is the last
      // Restarting one byte after the last match's beginning finds its tail.
      {kExtractRevRegMatch, "\\d+", "`", 0, "1 22 333", true, "3", "1 22 33"},
      {kExtractRevRegMatch, "\\d+", "`", 0, "no digits", false, "", "no digits"},
      {kExtractRevRegexp, "<b>,</a>", ",", 0, "</a><b>", false, "",
       "</a><b>"},  // no start before the end
      {kExtractRevRegexp, "<li>,#", ",", 0, "<li>a<li>b#<li>c#", true, "<li>b#", "<li>a<li>c#"},
      {8, "x", "`", 0, "x", false, "", "x"},
      {-1, "x", "`", 0, "x", false, "", "x"},
  });
}

TEST(Extraction, Flags) {
  ExpectItems({
      {kExtractRegMatch, "b", "`", kKeepSource, "abc", true, "b", "abc"},
      {kExtractString, "x`y", "`", kStripInput, "<b>x</b>1<i>y</i>2", true, "1", "2"},
      // Without KeepSource the source is the stripped copy, found or not.
      {kExtractRegMatch, "zzz", "`", kStripInput, "a<b>c", false, "", "ac"},
      {kExtractRegMatch, "c", "`", kStripInput | kKeepSource, "a<b>c", true, "c", "a<b>c"},
      {kExtractTag, "p", "`", kStripOutput, "<p>a<b>c</b></p>!", true, "ac", "!"},
      {kExtractTag, "p", "`", 0, "<p>a &amp;  b</p>", true, "a & b", ""},
      {kExtractTag, "p", "`", kKeepEntities, "<p>a &amp;  b</p>", true, "a &amp;  b", ""},
      {kExtractRaw, "&lt;i&gt;", "`", kStripOutput, "", true, "<i>",
       ""},  // stripped before decoding
  });

  // The clean-ups run on the output even when the rule fails.
  FormatItem item;
  item.type = kExtractRegMatch;
  item.info = "zzz";
  std::string source = "abc", output = "a&amp;b";
  EXPECT_FALSE(ExtractItem(&source, item, &output));
  EXPECT_EQ(output, "a&b");
}

TEST(Extraction, LastMatchAtTheFinalByteAndOverLongRuns) {
  const std::string digits = "x" + std::string(5000, '4') + "#";
  ExpectItems({
      // The restart after a match at the final byte searches an empty text.
      {kExtractRevRegMatch, "%", "`", 0, "Growth: 5% then 7%", true, "%", "Growth: 5% then 7"},
      {kExtractRevRegMatch, "E", "`", 0, "one three", true, "e", "one thre"},
      {kExtractRevRegMatch, "[0-9]+%", "`", 0, "Growth: 5% then 7%", true, "7%",
       "Growth: 5% then "},
      // Runs of a repeated class far longer than a short text's budget could rescan.
      {kExtractRevRegMatch, "[0-9]+", "`", 0, digits, true, "4", digits.substr(0, 5000) + "#"},
      {kExtractRevRegexp, "\\d+,#", ",", 0, digits, true, "4#", digits.substr(0, 5000)},
  });

  // A megabyte of one class, and a megabyte page that ends in the match.
  FormatItem item;
  item.type = kExtractRevRegMatch;
  item.info = "a[a-z]*";
  item.flag = kCaseSensitive;
  std::string source(1 << 20, 'a'), output;
  EXPECT_TRUE(ExtractItem(&source, item, &output));
  EXPECT_EQ(output, "a");
  EXPECT_EQ(source.size(), (size_t{1} << 20) - 1);

  item.info = "\\d+";
  source = std::string((1 << 20) - 10, '-') + "Total: 42";
  output.clear();
  EXPECT_TRUE(ExtractItem(&source, item, &output));
  EXPECT_EQ(output, "2");
}

TEST(Extraction, LastMatchSearchesShareOneBudget) {
  // A match at the beginning, then a tail on which the expression backtracks
  // without end: the step fails rather than pass off the first match.
  FormatItem item;
  item.type = kExtractRevRegMatch;
  item.info = "b|((a+)+c)";
  item.flag = kCaseSensitive;
  std::string source = "b" + std::string(40, 'a'), output;
  EXPECT_FALSE(ExtractItem(&source, item, &output));
  EXPECT_EQ(source.size(), 41u);
}

TEST(Extraction, SplitPair) {
  const struct {
    const char* info;
    const char* delim;
    const char* start;
    const char* end;
  } cases[] = {
      {"a`b", "`", "a", "b"},       {"a`b`c", "`", "a", "b"}, {"ab", "`", "ab", "ab"},
      {"a``b", "`", "a", ""},       {"", "`", "", ""},        {"a,b", "", "a,b", "a,b"},
      {"xaaybb", "aa", "x", "ybb"},
  };
  for (const auto& c : cases) {
    std::string start, end;
    SplitPair(c.info, c.delim, &start, &end);
    EXPECT_EQ(start, c.start) << c.info;
    EXPECT_EQ(end, c.end) << c.info;
  }
}

// The rule as stated: always search again from the start of the text.
void StripNaively(std::string* t, const std::string& open, const std::string& close) {
  for (;;) {
    const size_t s = t->find(open);
    if (s == std::string::npos) return;
    const size_t e = t->find(close, s);
    if (e == std::string::npos) return;
    t->erase(s, e + close.size() - s);
  }
}

TEST(Extraction, StripMarkup) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<!-- <b> -->b", "ab"},
      {"a<b>c</b>d", "acd"},
      {"a<!-->b", "ab"},               // the "-->" may overlap the "<!--"
      {"<!<!-- x -->-- y -->z", "z"},  // a deletion can complete a comment opener
      {"1 < 2", "1 < 2"},              // no ">" after the "<": the pass stops
      {"a<b>c<d", "ac<d"},
      {"x<!-- open <i>y</i>", "xy"},  // an unclosed comment is a tag to the tag pass
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    StripMarkup(&text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  // The one-pass removal agrees with the plain rule on texts made of the
  // markup bytes themselves.
  std::mt19937 random(7);
  const char alphabet[] = "<!->a";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % 5];
    std::string expected = text;
    StripNaively(&expected, "<!--", "-->");
    StripNaively(&expected, "<", ">");
    std::string actual = text;
    StripMarkup(&actual);
    ASSERT_EQ(actual, expected) << text;
  }
}

TEST(Extraction, DecodeEntitiesIsOnePassInOrder) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"&gt;&lt;&quot;&amp;&nbsp;", "><\"& "},
      {"&amp;lt;", "&lt;"},  // not decoded twice
      {"a   b", "a  b"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"\r\n\r\n\r\n\r\n", "\r\n\r\n"},
      {"&nbsp; x", " x"},  // a made space joins the blank after it
      {"&amp;gt", "&gt"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    DecodeEntities(&text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

FormatItem Item(std::int32_t type, const char* info) {
  FormatItem item;
  item.type = type;
  item.info = info;
  return item;
}

std::string ItemFailed(const char* info) { return FormatMessage(682, info); }

TEST(Extraction, GroupChainConsumesOnlyThroughItsFirstItem) {
  const FormatGroup rows_then_cells = {Item(kExtractTag, "tr"), Item(kExtractTag, "td")};
  std::string table = "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>";
  std::string output, error;
  EXPECT_TRUE(ApplyGroup(&table, rows_then_cells, &output, &error));
  EXPECT_EQ(output, "1");
  EXPECT_EQ(table, "<table><tr><td>3</td><td>4</td></tr></table>");
  EXPECT_TRUE(ApplyGroup(&table, rows_then_cells, &output, &error));
  EXPECT_EQ(output, "3");
  EXPECT_EQ(table, "<table></table>");
  EXPECT_EQ(error, "");

  // Every failed item adds its message; the chain goes on.
  EXPECT_FALSE(ApplyGroup(&table, rows_then_cells, &output, &error));
  EXPECT_EQ(error, ItemFailed("tr") + ItemFailed("td"));
  EXPECT_EQ(output, ItemFailed("td"));
  EXPECT_EQ(table, "<table></table>");

  std::string text = "<b>x</b>";
  error.clear();
  EXPECT_FALSE(
      ApplyGroup(&text, {Item(kExtractRegMatch, "zzz"), Item(kExtractTag, "b")}, &output, &error));
  EXPECT_EQ(output, "x");  // the second item worked on the whole text
  EXPECT_EQ(text, "<b>x</b>");
  EXPECT_EQ(error, "Formatting error occured for the following formatting data: zzz\n");
}

std::string Group(const std::string& items) { return "<format_group>" + items + "</format_group>"; }
std::string ItemText(const std::string& fields) {
  return "<format_item>" + fields + "</format_item>";
}

TEST(Extraction, ApplyFormatting) {
  const std::string cells =
      Group(ItemText("<info>tr</info><type>2</type>") + ItemText("<type>2</type><info>td</info>"));
  const std::string semicolon = Group(ItemText("<info>;</info>"));
  std::string input = "<table><tr><td>1</td></tr><tr><td>3</td></tr></table>";
  std::string output, error;
  // Groups pick successive pieces and their outputs join without separator.
  EXPECT_TRUE(ApplyFormatting(&input, cells + " \n " + semicolon + cells, &output, &error));
  EXPECT_EQ(output, "1;3");
  EXPECT_EQ(input, "<table></table>");
  EXPECT_EQ(error, "");

  // Escaped "<" in info, a delimiter, flags and types read as leading digits.
  input = "<B>x</B><b>y</b>";
  EXPECT_TRUE(ApplyFormatting(
      &input,
      Group(ItemText("<info><>b>|<>/b></info><type> 1st</type><delim>|</delim><flag>2</flag>")),
      &output, &error));
  EXPECT_EQ(output, "y");
  input = "ab";
  EXPECT_TRUE(ApplyFormatting(&input, Group(ItemText("<info>b</info><type>4</type><flag>x</flag>")),
                              &output, &error));
  EXPECT_EQ(output, "b");  // flag 0: the source is consumed
  EXPECT_EQ(input, "a");

  // Errors of failing groups are kept next to the output of the others.
  const std::string no_match = Group(ItemText("<info>nomatch</info><type>4</type>"));
  const std::string no_items = Group(ItemText("<type>4</type>"));
  input = "text";
  EXPECT_TRUE(ApplyFormatting(&input, no_match + no_items + semicolon, &output, &error));
  EXPECT_EQ(output, ";");
  EXPECT_EQ(error, ItemFailed("nomatch") + Message(683));
  EXPECT_FALSE(ApplyFormatting(&input, no_match + no_match, &output, &error));
  EXPECT_EQ(output, "");
  EXPECT_EQ(error, ItemFailed("nomatch") + ItemFailed("nomatch"));
  // Nothing produced and nothing reported.
  EXPECT_FALSE(ApplyFormatting(&input, Group(ItemText("<info></info>")), &output, &error));
  EXPECT_EQ(error, "Unable to format the input data.\n");
  EXPECT_FALSE(ApplyFormatting(&input, "", &output, &error));
  EXPECT_EQ(error, Message(684));
}

TEST(Extraction, ValidateFormatting) {
  const std::string good = Group(ItemText("<info>a</info>"));
  const std::string empty_info = Group(ItemText("<info></info>"));
  const std::string no_info = Group(ItemText("<type>2</type>") + "junk");
  const struct {
    std::string config;
    bool valid;
    std::string error;
  } cases[] = {
      {good, true, ""},
      {empty_info + good, true, ""},
      {"", false, "No formatting group could be found."},
      {"<format_item><info>a</info></format_item>", false, Message(687)},
      {good + no_info, false,
       "Problems in the formatting group:\n<format_item><type>2</type></format_item>junk."},
      {Group(""), false, FormatMessage(686, "")},
  };
  for (const auto& c : cases) {
    std::string error = "previous";
    EXPECT_EQ(ValidateFormatting(c.config, &error), c.valid) << c.config;
    EXPECT_EQ(error, c.error) << c.config;
  }
}

const char kStylesheet[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:output method='text'/>"
    "<xsl:template match='/'><xsl:value-of select='/r/a'/>!</xsl:template></xsl:stylesheet>";

TEST(Extraction, XsltLeavesTheSource) {
  ExpectItems({
      {kExtractXslt, kStylesheet, "`", 0, "<r><a>hi</a></r>", true, "hi!", "<r><a>hi</a></r>"},
      {kExtractXslt, kStylesheet, "`", 0, "<r><a>unclosed</r>", false, "", "<r><a>unclosed</r>"},
      {kExtractXslt, "<notxsl/>", "`", 0, "<r/>", false, "", "<r/>"},
  });
}

TEST(Xslt, ReportsWhichDocumentFailed) {
  std::string result, error;
  EXPECT_FALSE(TransformXml("<r>", kStylesheet, &result, &error));
  EXPECT_EQ(error.rfind("Unable to load the XML document: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Unable to load the XML document: ").size());
  EXPECT_FALSE(TransformXml("<r/>", "<x", &result, &error));
  EXPECT_EQ(error.rfind("Unable to load the XML document: ", 0), 0u) << error;
}

TEST(Xslt, DataThatIsNotUtf8AndDeclaresNothingIsWindows1252) {
  const struct {
    std::string document;
    bool ok;
    std::string result;
  } kCases[] = {
      {"<r><a>caf\xE9 \x80 5</a></r>", true, "caf\xC3\xA9 \xE2\x82\xAC 5!"},
      {"<?xml version='1.0'?>\n<r><a>\x93q\x94</a></r>", true, "\xE2\x80\x9Cq\xE2\x80\x9D!"},
      {"<r><a>caf\xC3\xA9</a></r>", true, "caf\xC3\xA9!"},  // UTF-8 stays UTF-8
      // The bytes the code page leaves undefined are the C1 controls of the same value.
      {"<r><a>x\x81y\x9D\xE9</a></r>", true, "x\xC2\x81y\xC2\x9D\xC3\xA9!"},
      // A declared encoding is the document's own word.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r><a>\x80</a></r>", true, "\xC2\x80!"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>caf\xE9</a></r>", false, ""},
  };
  for (const auto& c : kCases) {
    std::string result, error;
    EXPECT_EQ(TransformXml(c.document, kStylesheet, &result, &error), c.ok)
        << c.document << ": " << error;
    EXPECT_EQ(result, c.result) << c.document;
  }

  // The stylesheet is read the same way.
  std::string result, error;
  EXPECT_TRUE(
      TransformXml("<r/>",
                   "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                   "<xsl:output method='text'/><xsl:template match='/'>\xA3 5</xsl:template>"
                   "</xsl:stylesheet>",
                   &result, &error))
      << error;
  EXPECT_EQ(result, "\xC2\xA3 5");
}

TEST(Xslt, StylesheetsCannotReadFiles) {
  test::TempDir dir;
  test::WriteWhole(dir.File("secret.xml"), "<s>secret</s>");
  test::WriteWhole(dir.File("part.xsl"),
                   "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                   "<xsl:template name='part'>included</xsl:template></xsl:stylesheet>");
  const std::string head =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/>";
  std::string result, error;
  TransformXml("<r/>",
               head + "<xsl:template match='/'><xsl:value-of select=\"document('" +
                   dir.File("secret.xml") + "')\"/></xsl:template></xsl:stylesheet>",
               &result, &error);
  EXPECT_EQ(result.find("secret"), std::string::npos);
  EXPECT_FALSE(
      TransformXml("<r/>",
                   head + "<xsl:include href='" + dir.File("part.xsl") +
                       "'/><xsl:template match='/'><xsl:call-template name='part'/></xsl:template>"
                       "</xsl:stylesheet>",
                   &result, &error));
  EXPECT_EQ(result.find("included"), std::string::npos);
}

}  // namespace
}  // namespace vlm
