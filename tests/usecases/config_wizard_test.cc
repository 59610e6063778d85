/*
 * Checks the two wizard forms that config texts carry. The page wizard is read from
 * config_wiz_page elements under config_wizard and limited by its page count; its answers replace
 * placeholders across the whole text, in page order. The HTML wizard is read from html_wizard
 * pages and pre-replacements. Its posted forms are URL-decoded into an answer table, browser
 * navigations are classified, and the table is applied to a text.
 */
#include "usecases/config_wizard.h"

#include <gtest/gtest.h>

#include "engine/alert_limits.h"

namespace vlm {
namespace {

// Text in extra goes after wiz_replace, inside the page element.
std::string Page(const std::string& info, const std::string& replace,
                 const std::string& extra = "") {
  return "<config_wiz_page><wiz_info>" + info + "</wiz_info><wiz_replace>" + replace +
         "</wiz_replace>" + extra + "</config_wiz_page>";
}

std::string Wizard(int count, const std::string& pages) {
  return "<config_wizard><wiz_page_count>" + std::to_string(count) + "</wiz_page_count>" + pages +
         "</config_wizard>";
}

TEST(PageWizardTest, ReadsValidPagesUpToTheCount) {
  std::string twelve;
  // Twelve valid pages, Q0/P0 through Q11/P11.
  for (int i = 0; i < 12; ++i) twelve += Page("Q" + std::to_string(i), "P" + std::to_string(i));
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> placeholders;
  } cases[] = {
      {"no wizard", "<alert_config></alert_config>", {}},
      {"count 0", Wizard(0, Page("Q", "P")), {}},
      {"count missing", "<config_wizard>" + Page("Q", "P") + "</config_wizard>", {}},
      {"count 15 with 12 pages shows 10",
       Wizard(15, twelve),
       {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"}},
      {"page without wiz_replace is skipped and does not count",
       Wizard(2, Page("Q1", "") + "<config_wiz_page><wiz_info>Q</wiz_info></config_wiz_page>" +
                     Page("Q2", "P2") + Page("Q3", "P3") + Page("Q4", "P4")),
       {"P2", "P3"}},
      {"page without question is skipped", Wizard(5, Page("", "P1") + Page("Q2", "P2")), {"P2"}},
  };
  // In the skipping case, the empty-replace page and the page with no wiz_replace are both passed
  // over, so the count of 2 takes P2 and P3. With a count of 15 over twelve pages, only P0 to P9
  // come back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> placeholders;
    for (const WizardPage& page : ReadWizardPages(c.text)) placeholders.push_back(page.placeholder);
    EXPECT_EQ(placeholders, c.placeholders);
  }
}

TEST(PageWizardTest, FlagIsReadBetweenTwoOpeningMarks) {
  const std::vector<WizardPage> pages = ReadWizardPages(Wizard(
      3, Page("Q1", "P1", "<wiz_flag>1<wiz_flag>") + Page("Q2", "P2", "<wiz_flag>1</wiz_flag>") +
             Page("Q3", "P3", "<wiz_mid>m=@mid@;</wiz_mid>")));
  ASSERT_EQ(pages.size(), 3u);
  // The flag is read from the text between two opening wiz_flag marks, and flag 1 lets an empty
  // answer through.
  EXPECT_EQ(pages[0].flags, 1);
  EXPECT_TRUE(WizardAnswerAccepted(pages[0], ""));
  // Written with a proper closing tag, the flag stays 0: the answer is required.
  EXPECT_EQ(pages[1].flags, 0);
  EXPECT_FALSE(WizardAnswerAccepted(pages[1], ""));
  EXPECT_TRUE(WizardAnswerAccepted(pages[1], "x"));
  // The wiz_mid text is kept raw; @mid@ is replaced only later, by WizardReplacement.
  EXPECT_EQ(pages[2].mid, "m=@mid@;");
}

TEST(PageWizardTest, ReplacementsTable) {
  struct Case {
    std::string mid;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"user=@mid@;", "ann", "user=ann;"},
      {"user=@mid@;", "", ""},  // an empty (allowed) answer replaces with nothing
      {"", "ann", "ann"},
      {"@mid@+@mid@", "x", "x+x"},
  };
  // Every @mid@ in mid becomes the answer ("@mid@+@mid@" with "x" gives "x+x"). An empty mid
  // yields the answer itself.
  for (const Case& c : cases) {
    WizardPage page;
    page.mid = c.mid;
    page.answer = c.answer;
    EXPECT_EQ(WizardReplacement(page), c.expected) << c.mid << " / " << c.answer;
  }
}

TEST(PageWizardTest, AppliesAnswersEverywhereInOrderAndCuts) {
  const std::string text =
      "<name>NAME_HERE</name><url>http://x/?USER</url>" +
      Wizard(2, Page("Who?", "USER", "<wiz_mid>u=@mid@</wiz_mid>") + Page("Name?", "NAME_HERE"));
  std::vector<WizardPage> pages = ReadWizardPages(text);
  ASSERT_EQ(pages.size(), 2u);
  pages[0].answer = "ann";
  pages[1].answer = "Mail of USER";  // a later page sees the earlier replacement done
  const std::string out = ApplyWizardAnswers(text, pages);
  // The "USER" in page 1's answer survives because page 0's replacement had already been applied
  // when page 1's answer went in.
  EXPECT_NE(out.find("<name>Mail of USER</name>"), std::string::npos) << out;
  EXPECT_NE(out.find("http://x/?u=ann"), std::string::npos);
  // The placeholder inside the wizard element itself is replaced too.
  EXPECT_NE(out.find("<wiz_replace>u=ann</wiz_replace>"), std::string::npos);

  // A long answer for a placeholder that occurs very often stays within the limit.
  std::string many(kMaxFileText / 2, 'a');
  WizardPage big;
  big.placeholder = "a";
  big.answer = std::string(60'000, 'b');
  // Each of the kMaxFileText/2 single 'a's would become 60,000 'b's, yet the result is cut to
  // exactly kMaxFileText.
  EXPECT_EQ(ApplyWizardAnswers(many, {big}).size(), kMaxFileText);
}

TEST(HtmlWizardTest, ReadsPagesAndPreReplacements) {
  const std::string text =
      "<html_config_wizard><html_wizard>"
      "<page><page_name>one.htm</page_name><content><>form action=\"two.htm\"></content>"
      "<prerep_name>user</prerep_name><prerep_string><>u>$(prerep_old)<>/u></prerep_string></page>"
      "<page id=\"2\"><page_name>two.htm</page_name><content>second</content></page>"
      "<page><page_name>no-content.htm</page_name></page>"
      "</html_wizard></html_config_wizard>";
  // The three page elements yield two pages: the one without content is dropped. An id attribute
  // on a page does not stop it from being read, and each "<>" in the content and in the
  // pre-replacement becomes "<".
  const HtmlWizard wizard = ReadHtmlWizard(text);
  ASSERT_EQ(wizard.pages.size(), 2u);
  EXPECT_EQ(wizard.pages[0].name, "one.htm");
  EXPECT_EQ(wizard.pages[0].content, "<form action=\"two.htm\">");
  EXPECT_EQ(wizard.pages[1].name, "two.htm");
  EXPECT_EQ(wizard.pre_replacements.at("user"), "<u>$(prerep_old)</u>");
  EXPECT_TRUE(HasConfigWizard(text));
  EXPECT_FALSE(HasConfigWizard("<alert_config><name>x</name></alert_config>"));
}

TEST(HtmlWizardTest, PageNamesThatWouldLeaveTheFolderAreRefused) {
  // Refused names are empty, a single or double dot, names with a forward or back slash, and names
  // with a control character. A space is allowed.
  for (const char* bad : {"", ".", "..", "../x.htm", "a/b.htm", "a\\b.htm", "x\n.htm"}) {
    EXPECT_FALSE(IsUsablePageName(bad)) << bad;
  }
  EXPECT_TRUE(IsUsablePageName("page 1.htm"));
}

TEST(HtmlWizardTest, UrlDecodingTable) {
  struct Case {
    const char* posted;
    const char* expected;
  } cases[] = {
      {"%41b+c", "Ab c"}, {"+%20x", "x"},     {" \t+%20%20y+z", "y z"},
      {"100%", "100%"},   {"%zz%4", "%zz%4"}, {"%3C%3e", "<>"},
  };
  // "+" and "%20" both decode to spaces, and leading whitespace is dropped after decoding, so
  // "+%20x" gives "x". Incomplete or non-hex escapes stay literal, and hex digits may be lower
  // case.
  for (const Case& c : cases) EXPECT_EQ(WizardUrlDecode(c.posted), c.expected) << c.posted;
}

TEST(HtmlWizardTest, SubmissionsFillTheAnswerTable) {
  const WizardTable pre = {{"mail", "<user>$(prerep_old)</user>"}};
  struct Case {
    const char* what;
    std::vector<std::string> posts;
    WizardTable expected;
  } cases[] = {
      {"key and val", {"key=USER&val=ann"}, {{"USER", "ann"}}},
      {"prekey wraps the value",
       {"prekey=mail&key=USER&val=a%40b"},
       {{"USER", "<user>a@b</user>"}}},
      {"unknown prekey keeps the value", {"key=USER&prekey=none&val=x"}, {{"USER", "x"}}},
      {"key2 and key3", {"key2=A&val2=1&key3=B&val3=2"}, {{"A", "1"}, {"B", "2"}}},
      {"empty key is ignored", {"key=&val=x&key2=K&val2="}, {{"K", ""}}},
      {"the later answer wins", {"key=U&val=first", "key=U&val=second"}, {{"U", "second"}}},
      {"val2 does not pass for val", {"key=U&val2=no"}, {{"U", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WizardTable answers;
    // Each post names pairs as key/val, key2/val2 and key3/val3. A prekey picks a pre-replacement
    // whose $(prerep_old) is replaced by the decoded value, while an unknown prekey leaves the
    // value as is. An empty key is skipped, a missing val gives an empty value, and a later post
    // overwrites an earlier answer.
    for (const std::string& post : c.posts) ApplyWizardSubmission(post, pre, &answers);
    EXPECT_EQ(answers, c.expected);
  }
}

TEST(HtmlWizardTest, NavigationsAndAnswers) {
  struct Case {
    const char* address;
    bool page_file;
    WizardNavigation expected;
  } cases[] = {
      {"/wizard-frame/x/cancel.htm", false, WizardNavigation::kAskCancel},
      {"/wizard-frame/x/finish.htm", false, WizardNavigation::kFinish},
      {"/wizard-frame/x/finish.htm", true, WizardNavigation::kFinish},
      {"/wizard-frame/x/two.htm", true, WizardNavigation::kGoAhead},
      {"/wizard-frame/x/elsewhere.htm", false, WizardNavigation::kFinish},
      {"javascript:history.back()", false, WizardNavigation::kGoAhead},
  };
  // Inside the wizard frame, cancel.htm asks to cancel, finish.htm finishes even when it is a page
  // file, another page file goes ahead, and a non-page address finishes. An address outside the
  // frame goes ahead.
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyWizardNavigation(c.address, c.page_file), c.expected) << c.address;
  }
  // Keys are applied in byte order: "AB" before "B".
  EXPECT_EQ(ApplyHtmlAnswers("AB B", {{"B", "x"}, {"AB", "B"}}), "x x");
}

}  // namespace
}  // namespace vlm
