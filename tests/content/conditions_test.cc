/*
 * Tests condition evaluation: how a tag picks the value a condition compares, what each condition
 * type passes or fails on and the time-stamped message it leaves, and how change, increase and
 * decrease keep state in a history string between runs. Negation and lists of conditions are
 * checked with a scripted plug-in tester, and OR configurations are checked as they are written,
 * read back, evaluated against a history file under a data folder and cleaned up. The remaining
 * tests cover the regular expression test and the dialog helpers that build summary rows, check
 * new conditions and pick value prompts.
 */
#include "content/conditions.h"

#include <gtest/gtest.h>

#include "platform/crc16.h"
#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

using namespace std::string_literals;

// Expected messages start with this stamp, so it has to spell the same moment the fixture's
// FixedClock is set to.
constexpr char kStamp[] = "[07/03/2024 10:00:00] ";

std::string Line(const std::string& text) { return kStamp + text + "\r\n"; }

// All other Condition fields keep their defaults, which the OR round trip relies on when it
// compares whole lists.
Condition Make(std::int32_t type, std::string tag, std::string value, bool negate = false) {
  Condition c;
  c.type = type;
  c.tag = std::move(tag);
  c.value = std::move(value);
  c.negate = negate;
  return c;
}

// A formatting configuration with one type 2 item on "price"; used as a tag, it makes the
// condition extract its value through formatting instead of a pair of tags.
constexpr char kPriceFormatting[] =
    "<format_group><format_item><info>price</info><type>2</type><flag>0</flag>"
    "<delim>`</delim></format_item></format_group>";

class ConditionsTest : public ::testing::Test {
 protected:
  test::FixedClock clock{test::At(2024, 7, 3, 10, 0, 0)};
  std::string history;
  std::string messages;

  // Messages are cleared before each call, but history is not, so change and increase tests carry
  // state from one call to the next; the empty third argument is the name shown in messages.
  bool Evaluate(std::string_view data, const Condition& c) {
    messages.clear();
    return EvaluateCondition(data, c, "", &history, &messages);
  }
};

// Which value a tag picks, seen through an equality test with that value.
TEST_F(ConditionsTest, TheTagPicksTheValueToCompare) {
  struct Case {
    std::string data;
    std::string tag;
    std::string expected;
  };
  // The expected value doubles as the value the condition must equal; an empty one marks a tag
  // that yields nothing, and the test then expects the condition to fail.
  const Case cases[] = {
      {"<price>12</price>", "price", "12"},
      {"x<b>one</b><b>two</b>", "<b>,</b>", "one"},
      {"From: ann\r\nTo: bob\r\n", "From: ,\r\n", "ann"},
      {"a1b,c a2b", "a,b,c", "1"},               // later commas belong to the end
      {"<price,>7</price,>", "price,", "7"},     // nothing after the comma: an element
      {"<p></p>rest", "p", "<p></p>rest"},       // encloses nothing: the whole data
      {"<v></v>abc\0tail"s, "v", "<v></v>abc"},  // text ends at the zero byte
      {"<item><price>12</price></item>", kPriceFormatting, "12"},
      {"<price>12</price>", "PRICE", ""},  // case-sensitive: not found
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // For "<price>12</price>" with tag "price", the value is "12" and equality passes; with
    // "PRICE" nothing is found, the expected value is empty, and the test expects false.
    EXPECT_EQ(Evaluate(c.data, Make(kConditionEqual, c.tag, c.expected)), !c.expected.empty())
        << messages;
  }
}

TEST_F(ConditionsTest, EachTypePassesOrFailsWithItsMessage) {
  struct Case {
    std::int32_t type;
    std::string tag;
    std::string value;
    std::string data;
    bool passes;
    std::string message;  // without the time stamp; empty: none
  };
  // Types are given as their numbers; 3 is no known type and fails without any message.
  const Case cases[] = {
      {1, "", "World", "hello world", true, ""},  // second try without case
      {1, "", "zz", "hello world", false,
       "Notification  test : Test for existence of keyword \"zz\" in the data failed."},
      {2, "", "red,,blue", "Blue sky", true,
       "Notification  test : Test for keywords \"red,,blue\" success : Keyword \"blue\" was "
       "found in the data."},
      {2, "", ",red, sky,", "bluesky", false,  // " sky" keeps its blank
       "Notification  test : Test for existence of any of the keywords \",red, sky,\" in the "
       "data failed."},
      {8, "v", "a", "<v>A</v>", false,
       "Notification  test : Test for equivalence to \"a\" failed."},
      {16, "v", "a", "<v>a</v>", false,
       "Notification  test : Test for inequivalence to \"a\" failed."},
      {16, "v", "a", "<v>b</v>", true, ""},
      {32, "v", "-1", "<v>abc</v>", true, ""},  // "abc" reads as 0
      {32, "v", "2.5e1", "<v> 25</v>", false,
       "Notification  test : Test for being greater than \"2.5e1\" failed."},
      {64, "v", "2", "<v>1,234</v>", true, ""},  // reads as 1
      {64, "v", "0x10", "<v>inf</v>", false,     // neither is a number: 0 < 0
       "Notification  test : Test for being less than \"0x10\" failed."},
      {8, "", "a", "a", false,
       "Notification  test : The necessary tag \"\" could not be found in the data."},
      {1, "<b>,</b>", "k", "<b>k", false,
       "Notification  test : No data was found  between tags <b> and </b>."},
      {1, kPriceFormatting, "k", "<cost>1</cost>", false,
       "Notification test : No data was found to be extracted."},
      {3, "", "a", "a", false, ""},  // unknown type
  };
  // Both traces are kept so a failure shows which type met which data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Evaluate(c.data, Make(c.type, c.tag, c.value)), c.passes);
    // A case with an empty message expects none at all; otherwise exactly one stamped line.
    EXPECT_EQ(messages, c.message.empty() ? "" : Line(c.message));
  }
}

TEST_F(ConditionsTest, ChangeDetectionKeepsAChecksumPerTag) {
  // The history key is the tag name with "_CHG" added, so other entries in the same history are
  // left alone.
  const Condition price = Make(kConditionChanged, "price", "");
  history = "<other>1</other>";
  // With no checksum stored yet, the first run passes silently and appends its element after what
  // was there.
  EXPECT_TRUE(Evaluate("<price>10</price>", price));  // first run counts as a change
  EXPECT_EQ(messages, "");
  std::string expected = "<other>1</other><price_CHG>" +
                         std::to_string(static_cast<int>(Crc16Arc("10"))) + "</price_CHG>";
  EXPECT_EQ(history, expected);

  // Text outside the tag changed but the tagged value did not, so the condition fails and the
  // history stays as it was.
  EXPECT_FALSE(Evaluate("<price>10</price> other text changed", price));
  EXPECT_EQ(messages, Line("Notification  test : No change was detected."));
  EXPECT_EQ(history, expected);

  history += "tail";
  // The new checksum replaces the old element in place, keeping the text after it ("tail")
  // untouched.
  EXPECT_TRUE(Evaluate("<price>11</price>", price));
  expected = "<other>1</other><price_CHG>" + std::to_string(static_cast<int>(Crc16Arc("11"))) +
             "</price_CHG>tail";
  EXPECT_EQ(history, expected);

  // Without a tag the whole text is watched under <CHG>; the zero byte a
  // source counts is not part of it.
  history.clear();
  // The trailing zero byte is left out of the checksum, so the plain "page" that follows counts as
  // unchanged.
  EXPECT_TRUE(Evaluate("page\0"s, Make(kConditionChanged, "", "")));
  EXPECT_EQ(history, "<CHG>" + std::to_string(static_cast<int>(Crc16Arc("page"))) + "</CHG>");
  EXPECT_FALSE(Evaluate("page", Make(kConditionChanged, "", "")));
}

TEST_F(ConditionsTest, IncreaseAccumulatesUntilItReachesTheAmount) {
  const Condition up = Make(kConditionIncreased, "n", "5");
  // No earlier number is stored, so the first run fails with "none" but records 10 with six
  // decimals.
  EXPECT_FALSE(Evaluate("<n>10</n>", up));
  EXPECT_EQ(messages, Line("Notification  test : Test for the increment amount 5 failed. "
                           "(none --> 10)"));
  EXPECT_EQ(history, "<n>10.000000</n>");

  // 12 - 10 = 2 is below 5, so it fails and the stored 10 stays as the base.
  EXPECT_FALSE(Evaluate("<n>12</n>", up));
  EXPECT_EQ(messages, Line("Notification  test : Test for the increment amount 5 failed. "
                           "(10.000000 --> 12)"));
  EXPECT_EQ(history, "<n>10.000000</n>");  // the last accepted number stays

  // 16 - 10 = 6 reaches 5, so it passes silently and 16 becomes the new base.
  EXPECT_TRUE(Evaluate("<n>16</n>", up));
  EXPECT_EQ(messages, "");
  EXPECT_EQ(history, "<n>16.000000</n>");

  const Condition down = Make(kConditionDecreased, "n", "3");
  // The decrease shares the <n> entry: 16 to 14 is only 2, below 3; 16 to 13 is exactly 3 and
  // passes.
  EXPECT_FALSE(Evaluate("<n>14</n>", down));
  EXPECT_EQ(messages, Line("Notification  test : Test for the decrement amount 3 failed. "
                           "(16.000000 --> 14)"));
  EXPECT_TRUE(Evaluate("<n>13</n>", down));
  EXPECT_EQ(history, "<n>13.000000</n>");
}

TEST_F(ConditionsTest, AConditionThatCannotBeEvaluatedFailsEvenNegated) {
  // No key to keep the number under, an unknown type, a missing tag.
  const Condition cases[] = {
      Make(kConditionIncreased, kPriceFormatting, "1", true),
      Make(kConditionDecreased, ",</n>", "1", true),
      Make(99, "", "x", true),
      Make(kConditionEqual, "missing", "x", true),
  };
  // Each condition is negated, yet every one fails, and none of them writes to the history.
  for (const Condition& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_FALSE(Evaluate("<price>1</price><n>4</n>", c));
  }
  EXPECT_EQ(history, "");
}

TEST_F(ConditionsTest, NegationWrapsEverythingCollectedSoFar) {
  // A failure turns into a pass that says why.
  EXPECT_TRUE(Evaluate("abc", Make(kConditionKeyword, "", "zz", true)));
  EXPECT_EQ(messages,
            "Applying not operation to: " +
                Line("Notification  test : Test for existence of keyword \"zz\" in the data "
                     "failed."));

  // A silent pass turns into a failure with its own message.
  EXPECT_FALSE(Evaluate("abc", Make(kConditionKeyword, "", "b", true)));
  // The negated pass leaves a plain line with no stamp and no "Applying" prefix.
  EXPECT_EQ(messages, "Not operation caused the test to fail.\r\n");

  // A silent pass after earlier messages wraps those.
  messages = "earlier\r\n";
  EXPECT_FALSE(
      EvaluateCondition("abc", Make(kConditionKeyword, "", "b", true), "", &history, &messages));
  EXPECT_EQ(messages, "Applying not operation to: earlier\r\n");
}

TEST_F(ConditionsTest, TheNotificationsListNeedsEveryCondition) {
  // Records each call as key, configuration and data; only "absent" counts as not found, and only
  // "yes" passes.
  std::vector<std::string> asked;
  const PluginTester plugins = [&](const std::string& key, const std::string& configuration,
                                   std::string_view data) {
    asked.push_back(key + ":" + configuration + ":" + std::string(data));
    PluginTestOutcome outcome;
    outcome.found = key != "absent";
    outcome.passed = key == "yes";
    outcome.message = key == "yes" ? "fine" : "bad";
    return outcome;
  };
  std::string log = "stale";
  // An empty list passes and replaces the stale log with an empty one, so the log is overwritten
  // rather than appended to.
  EXPECT_TRUE(EvaluateAll({}, &history, "data", plugins, &log));
  EXPECT_EQ(log, "");

  // A passing list gets the heading, a blank line and the closing sentence.
  EXPECT_TRUE(EvaluateAll({Make(kConditionKeyword, "", "at")}, &history, "data", plugins, &log));
  EXPECT_EQ(log, "-Testing the information-\r\n\r\nData fits the configured criteria.\r\n");

  // Plug-ins get the raw bytes; the first failure stops the list.
  Condition yes = Make(kConditionPlugin, "yes", "cfg");
  Condition no = Make(kConditionPlugin, "no", "cfg");
  // The third condition is never asked, and the data reaches the plug-ins with its zero byte.
  EXPECT_FALSE(EvaluateAll({yes, no, yes}, &history, "d\0"s, plugins, &log));
  EXPECT_EQ(asked, (std::vector<std::string>{"yes:cfg:d\0"s, "no:cfg:d\0"s}));
  EXPECT_EQ(log, "-Testing the information-\r\nfinebad");

  no.negate = true;
  // Negating the failing plug-in turns it into a pass, and its message is wrapped.
  EXPECT_TRUE(EvaluateAll({no}, &history, "d", plugins, &log));
  EXPECT_EQ(log, "-Testing the information-\r\nApplying not operation to: bad");

  Condition absent = Make(kConditionPlugin, "absent", "cfg", true);
  // A plug-in that cannot be found fails even when negated, and the load message replaces its own.
  EXPECT_FALSE(EvaluateAll({absent}, &history, "d", plugins, &log));
  EXPECT_EQ(log, "-Testing the information-\r\nUnable to load the plugin component");

  // A failing list without any message does not claim the data fits.
  EXPECT_FALSE(EvaluateAll({Make(99, "", "x")}, &history, "d", plugins, &log));
  EXPECT_EQ(log, "-Testing the information-\r\n");
}

TEST_F(ConditionsTest, TheOrConfigurationKeepsItsListAndHistory) {
  Condition plugin = Make(kConditionPlugin, "KEY", "<url>a</url>", true);
  plugin.description = "Gets <x>";
  const std::vector<Condition> list = {Make(kConditionChanged, "<b>,</b>", ""),
                                       Make(kConditionEqual, "v", "1 < 2"), plugin};
  // The history is left empty here, so writing picks a fresh identifier for it.
  const std::string text = WriteTestOrConfig({list, ""});
  const TestOrConfig read = ReadTestOrConfig(text);
  EXPECT_EQ(read.conditions, list);
  EXPECT_EQ(read.history.size(), 36u);  // a fresh identifier
  // Once set, the identifier survives another write and read.
  EXPECT_EQ(ReadTestOrConfig(WriteTestOrConfig(read)).history, read.history);
  // The "<" in the tag is stored as "<>", which reading turns back into "<".
  EXPECT_NE(text.find("<test_tag><>b>,<>/b></test_tag>"), std::string::npos);

  // What an alert file would not load is dropped here too.
  const std::string stored =
      "<conditions><test><test_type>8</test_type><test_tag></test_tag><test_value>x</test_value>"
      "</test><test><test_type>1</test_type><test_value></test_value></test>"
      "<test><test_type>4</test_type><test_value></test_value></test>"
      "<test><test_type>3</test_type><test_value>x</test_value></test></conditions>";
  // Of the four, type 8 has an empty tag, type 1 an empty value and type 3 is unknown, so only the
  // type 4 entry is kept.
  const std::vector<Condition> kept = ReadConditionsBlock(stored);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].type, kConditionChanged);
}

// Each test element is read from at most 49,999 characters, counted from the
// end of the one before: a longer one is dropped, the ones after it are not.
TEST(ConditionsBlockTest, ATestElementIsReadFromAtMost49999Characters) {
  // Builds one test element exactly size characters long by padding its value with 'v'.
  const auto element = [](size_t size) {
    const std::string head = "<test><test_type>1</test_type><test_value>";
    const std::string tail = "</test_value></test>";
    return head + std::string(size - head.size() - tail.size(), 'v') + tail;
  };
  const std::string after = "<test><test_type>1</test_type><test_value>next</test_value></test>";
  // 49,999 keeps both elements; at 50,000 the first is dropped, but the one after it is still
  // read.
  for (const auto& [size, kept] : {std::pair{49'999u, 2u}, std::pair{50'000u, 1u}}) {
    const std::vector<Condition> read =
        ReadConditionsBlock("<conditions>" + element(size) + after + "</conditions>");
    ASSERT_EQ(read.size(), kept) << size;
    EXPECT_EQ(read.back().value, "next") << size;
  }
}

TEST_F(ConditionsTest, OrPassesOnTheFirstPassingConditionAndKeepsItsHistoryFile) {
  test::TempDir dir;
  const std::vector<Condition> list = {
      Make(kConditionKeyword, "", "red"),
      Make(kConditionPlugin, "absent", "cfg"),  // passed over, still counted
      Make(kConditionEqual, "v", "1"),
      Make(kConditionChanged, "v", ""),
      Make(kConditionKeyword, "", "never reached"),
  };
  // "hist" names the history file, which TestOr keeps as hist.txt under the folder it is given.
  const std::string configuration = WriteTestOrConfig({list, "hist"});
  // Returns a default-constructed outcome for every plug-in key.
  const PluginTester absent = [](const std::string&, const std::string&, std::string_view) {
    return PluginTestOutcome{};
  };
  std::string message, error;
  // The keyword and the equality fail and leave messages; the plug-in adds none; the change
  // condition, fourth in the list, passes on its first run and stops the list before the last
  // keyword.
  ASSERT_TRUE(TestOr(configuration, "<v>2</v>", dir.path(), absent, RealDisk(), &message, &error));
  EXPECT_EQ(message, Line("Notification  test : Test for existence of keyword \"red\" in the data "
                          "failed.") +
                         Line("Notification  test : Test for equivalence to \"1\" failed.") +
                         "The validation OR test #4 was succeeded.");
  const std::string path = dir.File("hist.txt");
  EXPECT_EQ(test::ReadWhole(path),
            "<v_CHG>" + std::to_string(static_cast<int>(Crc16Arc("2"))) + "</v_CHG>");

  // Unchanged now, so every condition fails and the error collects them all.
  message.clear();
  // The value is unchanged, so no condition passes; the message stays empty and the error collects
  // the messages of all five, the last keyword included.
  EXPECT_FALSE(
      TestOr(configuration, "<v>2</v>", dir.path(), nullptr, RealDisk(), &message, &error));
  EXPECT_EQ(message, "");
  EXPECT_NE(error.find("No change was detected."), std::string::npos);
  EXPECT_NE(error.find("\"never reached\""), std::string::npos);

  // Cleanup deletes the history file the configuration names.
  CleanupTestOr(configuration, dir.path(), RealDisk());
  EXPECT_FALSE(RealDisk().FileExists(path));

  // An empty list fails without a text.
  error = "x";
  // A list with no conditions fails and leaves the error empty, not holding the earlier "x".
  EXPECT_FALSE(TestOr(WriteTestOrConfig({{}, "h2"}), "d", dir.path(), nullptr, RealDisk(), &message,
                      &error));
  EXPECT_EQ(error, "");
}

TEST_F(ConditionsTest, TheHistoryIdentifierCannotReachOutOfTheDataFolder) {
  EXPECT_EQ(TestOrHistoryPath("/data", "abc-1"), "/data/abc-1.txt");
  // The empty name, dot names and any name with a separator all give an empty path.
  for (const char* bad : {"", ".", "..", "../../home/u/notes", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TestOrHistoryPath("/data", bad), "");
  }
  test::TempDir dir;
  const std::string outside = dir.File("victim.txt");
  test::WriteWhole(outside, "keep");
  RealDisk().MakeDirs(dir.File("data"), nullptr);
  // An identifier that points outside the data folder does not stop the run, but neither the run
  // nor the cleanup touches the file outside it.
  const std::string configuration =
      WriteTestOrConfig({{Make(kConditionChanged, "", "")}, "../victim"});
  std::string message, error;
  EXPECT_TRUE(TestOr(configuration, "d", dir.File("data"), nullptr, RealDisk(), &message, &error));
  CleanupTestOr(configuration, dir.File("data"), RealDisk());
  EXPECT_EQ(test::ReadWhole(outside), "keep");
}

TEST(RegExpTest, FindsTheExpressionWithoutRegardToCase) {
  std::string message, error;
  // "Succ" matches "success" despite case, and the message reports the matched text.
  EXPECT_TRUE(TestRegExp("Succ[a-z]+", "Result: success &amp; more", &message, &error));
  EXPECT_EQ(message,
            "Following match found in the data for the specified regular expression: "
            "success\r\n");
  EXPECT_FALSE(TestRegExp("failure", "Result: success", &message, &error));
  EXPECT_EQ(error, "Unable to find any match for the regular expression, failure.\r\n");
  error.clear();
  // A pattern that does not compile is reported the same way as one that finds nothing.
  EXPECT_FALSE(TestRegExp("(unclosed", "(unclosed", &message, &error));
  EXPECT_EQ(error, "Unable to find any match for the regular expression, (unclosed.\r\n");
  EXPECT_EQ(TestRegExpSpecificDescription("a+"),
            "Tests for the existence of regular expression: a+");
  // An empty expression gives a nonzero code; a non-empty one gives 0.
  EXPECT_EQ(CheckRegExpDialog(""), 693);
  EXPECT_EQ(CheckRegExpDialog("a"), 0);
}

TEST(ConditionDialogTest, SummaryRowsOnOneLine) {
  Condition plugin = Make(kConditionPlugin, "KEY", "cfg");
  plugin.description = "Tests OR conditions";
  struct Case {
    int number;
    Condition condition;
    std::string row;
  };
  // Rows start with the number; a negated condition is prefixed with "Not of the test: ", a
  // plug-in shows its description, a formatting tag shows "[extractor]" with an empty end, and a
  // comma tag shows its two parts.
  const Case cases[] = {
      {1, Make(kConditionKeyword, "p", "x"),
       "1- Test for existence of keyword    \"x\", use data enclosed between  \"<p>\" and "
       "\"</p>\"  "},
      {2, Make(kConditionChanged, "", ""), "2- Test for a change in content  "},
      {3, Make(kConditionGreater, "Price:,USD", "10"),
       "3- Test the data enclosed between  \"Price:\" and \"USD\"   to be bigger than 10  "},
      {4, plugin, "4- Tests OR conditions"},
      {5, Make(kConditionEqual, "v", "a", true),
       "Not of the test: 5- Test the data enclosed between  \"<v>\" and \"</v>\"   to be equal "
       "to \"a\"  "},
      {6, Make(kConditionAnyKeyword, kPriceFormatting, "k,l"),
       "6- Test for existence of any of keyword(s)    \"k,l\", use data enclosed between  "
       "\"[extractor]\" and \"\"  "},
      {7, Make(kConditionDecreased, "n", "2"),
       "7- Test the data enclosed between  \"<n>\" and \"</n>\"   to decrease at least 2  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConditionSummaryRow(c.number, c.condition), c.row);
  }
}

TEST(ConditionDialogTest, ChecksAndPrompts) {
  const std::vector<Condition> list = {Make(kConditionEqual, "v", "1")};
  // Expected codes: a keyword with no value and a less-than with no tag are refused, a change
  // needs no value, the negated twin of the listed equality is refused, and the same test on
  // another tag is accepted.
  EXPECT_EQ(CheckNewCondition(Make(kConditionKeyword, "", ""), list), 116);
  EXPECT_EQ(CheckNewCondition(Make(kConditionChanged, "", ""), list), 0);
  EXPECT_EQ(CheckNewCondition(Make(kConditionLess, "", "1"), list), 117);
  EXPECT_EQ(CheckNewCondition(Make(kConditionEqual, "v", "1", true), list), 129);
  EXPECT_EQ(CheckNewCondition(Make(kConditionEqual, "w", "1"), list), 0);

  // Type 4 has an empty prompt, matching the change condition, which takes no value.
  const std::pair<std::int32_t, const char*> prompts[] = {
      {1, "Keyword to search :"},
      {2, "Comma separated Keywords :"},
      {4, ""},
      {8, "Data needs to be equal to :"},
      {16, "Data should be different than :"},
      {32, "Number needs to be bigger than :"},
      {64, "Number needs to be less than :"},
      {128, "Increment needs to be at least :"},
      {256, "Decrement needs to be at least :"},
  };
  for (const auto& [type, prompt] : prompts) {
    EXPECT_STREQ(Message(ConditionValuePromptId(type)), prompt) << type;
  }
}

}  // namespace
}  // namespace vlm
