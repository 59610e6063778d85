// The "what changed" message: exactly the lines that changed, in a template,
// as plain text or escaped HTML, and what it says without an earlier version.
#include "history/change_message.h"

#include <gtest/gtest.h>

#include <string>

#include "history/change_messages.h"
#include "platform/messages.h"

namespace vlm {
namespace {

using namespace std::string_literals;

// Facts for a notification whose earlier version was found with the text `before`; the cases copy
// them and adjust fields.
ChangeFacts Earlier(std::string before) {
  ChangeFacts facts;
  facts.name = "Shop";
  facts.time = "12/13/2026 08:00:00";
  facts.address = "http://shop.example/";
  facts.earlier = EarlierVersion::kFound;
  facts.before = std::move(before);
  return facts;
}

TEST(HistoryChangeMessage, ListsExactlyTheLinesThatChanged) {
  // The config fields are the template, then the html flag, then strip_markup, as the later cases
  // show; this template prints the added and removed counts and then the changed lines.
  const ChangeFormatConfig counts{"{{added}} {{removed}}\n{{changes}}", false, false};
  // These facts have no earlier version, history off, or an unreadable version with a reason; each
  // gives its notice line and then counts every line of the new text as added.
  ChangeFacts none = Earlier("");
  none.earlier = EarlierVersion::kNone;
  ChangeFacts off = none;
  off.earlier = EarlierVersion::kHistoryOff;
  ChangeFacts unreadable = none;
  unreadable.earlier = EarlierVersion::kUnreadable;
  unreadable.reason = "disk I/O error";
  struct Case {
    const char* name;
    ChangeFormatConfig config;
    ChangeFacts facts;
    std::string after;
    std::string message;
  };
  // Removals are listed before additions, with - and + prefixes. Replacing b by B counts as one
  // removed and one added, so "a b c" to "a B c d" gives 2 added and 1 removed.
  const Case cases[] = {
      {"replaced and added", counts, Earlier("a\nb\nc\n"), "a\nB\nc\nd\n", "2 1\n- b\n+ B\n+ d\n"},
      {"removed only", counts, Earlier("a\nb\nc\n"), "a\nc\n", "0 1\n- b\n"},
      {"unchanged", counts, Earlier("a\nb\n"), "a\nb\n",
       "0 0\n"s + Message(msg::kChangeNoLines) + "\n"},
      {"the zero byte of a text is no line", counts, Earlier("a\n\0"s), "a\nb\n\0"s, "1 0\n+ b\n"},
      {"CR LF lines", counts, Earlier("a\r\nb\r\n"), "a\r\nc\r\n", "1 1\n- b\n+ c\n"},
      {"a NUL inside a line does not end the message", counts, Earlier("a\n"), "a\nx\0y\n"s,
       "1 0\n+ x\xEF\xBF\xBDy\n"},
      {"markup stripped",
       {"{{changes}}", false, true},
       Earlier("<html><p>Price 10</p><p>Same</p></html>"),
       "<html><p>Price <b>12</b></p><p>Same</p></html>",
       "- Price 10\n+ Price 12\n"},
      {"no earlier version", counts, none, "a\nb\n",
       "2 0\n"s + Message(msg::kChangeNoEarlier) + "\n+ a\n+ b\n"},
      {"history off", counts, off, "a\n", "1 0\n"s + Message(msg::kChangeHistoryOff) + "\n+ a\n"},
      {"earlier version unreadable", counts, unreadable, "a\n",
       "1 0\n" + FormatMessage(msg::kChangeUnreadable, "disk I/O error") + "\n+ a\n"},
      {"too large to compare", counts, Earlier("a\n"), std::string(kMaxComparedBytes + 1, 'x'),
       "0 0\n" + FormatMessage(msg::kChangeTooLarge, 1) + "\n"},
      {"every placeholder, values filled once",
       {"{{name}}|{{time}}|{{address}}|{{other}}|{{changes}}", false, false},
       Earlier("a\n"),
       "a\n{{name}}\n",
       "Shop|12/13/2026 08:00:00|http://shop.example/|{{other}}|+ {{name}}\n"},
  };
  // Placeholders are filled once: a {{name}} inside a changed line stays literal, and an unknown
  // {{other}} is left as it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildChangeMessage(c.config, c.facts, c.after), c.message);
  }
}

TEST(HistoryChangeMessage, HtmlEscapesEveryLineAndValue) {
  ChangeFacts facts = Earlier("<p>old & gone</p>\nsame\n");
  facts.name = "A & <B>";
  facts.address = "http://x/?a=1&b=\"2\"";
  // With an empty template, the HTML output still holds the bolded name, the address, the counts
  // line and the ins and del lines.
  const std::string html =
      BuildChangeMessage({"", true, false}, facts, "<script>alert(1)</script>\nsame\n");
  EXPECT_NE(html.find("<b>A &amp; &lt;B&gt;</b>"), std::string::npos) << html;
  EXPECT_NE(html.find("http://x/?a=1&amp;b=&quot;2&quot;"), std::string::npos) << html;
  EXPECT_NE(html.find("<del>- &lt;p&gt;old &amp; gone&lt;/p&gt;</del>"), std::string::npos) << html;
  EXPECT_NE(html.find("<ins>+ &lt;script&gt;alert(1)&lt;/script&gt;</ins>"), std::string::npos)
      << html;
  // No raw script tag survives, and unchanged lines such as "same" are not shown.
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("same"), std::string::npos) << html;
  EXPECT_NE(html.find(">1 line(s) added, 1 line(s) removed"), std::string::npos) << html;

  ChangeFacts none;
  // Without an earlier version, the HTML form wraps the notice in a paragraph.
  EXPECT_NE(BuildChangeMessage({"{{changes}}", true, false}, none, "a\n")
                .find("<p>"s + Message(msg::kChangeNoEarlier) + "</p>"),
            std::string::npos);
}

TEST(HistoryChangeMessage, ConfigurationsRoundTripAndUnknownPlaceholdersAreRefused) {
  const ChangeFormatConfig config{"<b>{{name}}</b>\r\n{{changes}}", true, false};
  // Writing and then reading a configuration keeps the template, including its CR LF, and both
  // flags.
  const ChangeFormatConfig read = ReadChangeFormatConfig(WriteChangeFormatConfig(config));
  EXPECT_EQ(read.text_template, config.text_template);
  EXPECT_TRUE(read.html);
  EXPECT_FALSE(read.strip_markup);
  // An empty stored configuration reads back with strip_markup on.
  EXPECT_TRUE(ReadChangeFormatConfig("").strip_markup);

  std::string message;
  // Every known placeholder passes, and an unclosed {{ is not taken as a placeholder.
  EXPECT_TRUE(CheckChangeFormatConfig(
      {"{{name}}{{time}}{{address}}{{added}}{{removed}}{{changes}} {{ unclosed", false, true},
      &message));
  // An unknown placeholder fails, and the message names it exactly as written.
  EXPECT_FALSE(CheckChangeFormatConfig({"{{name}} {{lines}}", false, true}, &message));
  EXPECT_EQ(message, FormatMessage(msg::kChangeUnknownPlaceholder, "{{lines}}"));
}

}  // namespace
}  // namespace vlm
