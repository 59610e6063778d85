/*
 * Checks how the condition dialog's posted fields become a Condition, how that Condition is judged
 * against an existing list, and how the dialog, the summary and the tests editor render and change
 * a list. Reading and checking are separate steps. ReadConditionForm refuses only the type field
 * in these cases, and every other refusal comes from CheckCondition, which is given the index of
 * the row being replaced. The editor test relies on each posted row carrying its index and a
 * fingerprint of its test, so a command posted against a list that has since changed is refused.
 */
#include "ui/condition_form.h"

#include <gtest/gtest.h>

#include "platform/messages.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

// Substring check used on rendered HTML and summary rows; an empty part always matches, because
// find returns 0 for it.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ConditionFormTest, ReadsAndChecksTheDialogsFields) {
  // Every case is checked against this list: a keyword test on "sale" and an equal test on tag
  // "price" with value "10". The duplicate cases are built to match one of these two rows.
  const std::vector<Condition> list = {{kConditionKeyword, "", "sale", "", false},
                                       {kConditionEqual, "price", "10", "", false}};
  // replacing is the index of the row being edited, or -1 when adding. refusal is what
  // CheckCondition should return.
  struct Case {
    const char* what;
    FormValues form;
    int replacing;
    int refusal;  // 0: accepted; 3101: not read at all
  };
  // A test equal to another row is refused with 129, even if only its negation differs. Matching
  // the replaced row itself passes: type 8 with tag "price" and value "10" equals list[1], and
  // with replacing 1 it returns 0. Types 257 and 3 and the text "abc" all fail at reading, even
  // though 257 and 3 are numbers.
  const Case cases[] = {
      {"keyword", {{"cond_type", "1"}, {"cond_value", "offer"}}, -1, 0},
      {"keyword without value", {{"cond_type", "1"}, {"cond_value", ""}}, -1, 116},
      {"several keywords", {{"cond_type", "2"}, {"cond_value", "a,b"}}, -1, 0},
      {"change needs no value", {{"cond_type", "4"}}, -1, 0},
      {"change ignores a typed value", {{"cond_type", "4"}, {"cond_value", "x"}}, -1, 0},
      {"equal without tag", {{"cond_type", "8"}, {"cond_value", "5"}}, -1, 117},
      {"bigger with tag", {{"cond_type", "32"}, {"cond_tag", "price"}, {"cond_value", "5"}}, -1, 0},
      {"decrease without anything", {{"cond_type", "256"}}, -1, 116},
      {"the same test again", {{"cond_type", "1"}, {"cond_value", "sale"}}, -1, 129},
      {"the same test negated is still the same",
       {{"cond_type", "1"}, {"cond_value", "sale"}, {"cond_not", "1"}},
       -1,
       129},
      {"a row saved unchanged",
       {{"cond_type", "8"}, {"cond_tag", "price"}, {"cond_value", "10"}},
       1,
       0},
      {"a row changed into another row", {{"cond_type", "1"}, {"cond_value", "sale"}}, 1, 129},
      {"no type", {{"cond_value", "x"}}, -1, 3101},
      {"plug-in type is not a dialog type", {{"cond_type", "257"}, {"cond_value", "x"}}, -1, 3101},
      {"unknown type", {{"cond_type", "3"}, {"cond_value", "x"}}, -1, 3101},
      {"not a number", {{"cond_type", "abc"}, {"cond_value", "x"}}, -1, 3101},
  };
  // Each case reads into a fresh Condition, so a refused read cannot leave fields behind from the
  // previous case.
  for (const Case& c : cases) {
    Condition test;
    std::string message;
    const bool read = ReadConditionForm(c.form, &test, &message);
    // Cases that fail to read never reach CheckCondition; the only message they may leave is the
    // type-missing one.
    if (c.refusal == 3101) {
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(message, Message(msg::kUiConditionTypeMissing)) << c.what;
      continue;
    }
    // Stops on an unexpected read failure and prints the reader's message with the case name.
    ASSERT_TRUE(read) << c.what << ": " << message;
    EXPECT_EQ(CheckCondition(test, list, c.replacing), c.refusal) << c.what;
    // The change test never keeps a value: a typed "x" is dropped when the form is read.
    if (test.type == kConditionChanged) {
      EXPECT_EQ(test.value, "") << c.what;
    }
  }
  // A full read with negation: the tag is stored verbatim, including markup characters, and
  // cond_not "1" sets the final flag.
  Condition negated;
  std::string message;
  ASSERT_TRUE(ReadConditionForm(
      {{"cond_type", "64"}, {"cond_tag", "<b>,</b>"}, {"cond_value", "3"}, {"cond_not", "1"}},
      &negated, &message));
  EXPECT_EQ(negated, (Condition{kConditionLess, "<b>,</b>", "3", "", true}));
}

TEST(ConditionFormTest, FieldsShowThePromptOfTheTypeAndEscapeWhatWasTyped) {
  // The value holds a quote, an ampersand and angle brackets, and the negation flag is set, so
  // both escaping and the checkbox state are exercised.
  const std::string equal = ConditionFields({kConditionEqual, "<price>", "\"x\" & <y>", "", true});
  // The label carries the prompt that matches the selected type; for the equal test that is
  // message 112.
  EXPECT_TRUE(Contains(equal, ">" + std::string(Message(112)) + "</label>"));
  // Each quote, ampersand and angle bracket is turned into its entity, so the typed text survives
  // intact inside a double-quoted attribute.
  EXPECT_TRUE(Contains(equal, "value=\"&quot;x&quot; &amp; &lt;y&gt;\""));
  EXPECT_TRUE(Contains(equal, "value=\"&lt;price&gt;\""));
  EXPECT_TRUE(Contains(equal, "name=\"cond_not\" value=\"1\" checked"));
  // Every prompt travels with its option for the script.
  for (const int prompt : {108, 109, 110, 111, 112, 113, 114, 115}) {
    EXPECT_TRUE(Contains(equal, "data-prompt=\"" + std::string(Message(prompt)) + "\"")) << prompt;
  }
  // The change test has no value to enter.
  EXPECT_TRUE(Contains(ConditionFields({kConditionChanged, "", "", "", false}),
                       "<p class=\"condition-value\" hidden>"));
}

// Three rows cover a plain keyword test, a change test on a tag, and a negated plug-in test whose
// fourth field holds its description.
TEST(ConditionFormTest, SummaryRowsAreNumberedOneLineEach) {
  const std::vector<std::string> rows =
      SummaryRows({{kConditionKeyword, "", "sale", "", false},
                   {kConditionChanged, "price", "", "", false},
                   {kConditionPlugin, "key", "config", "Tests OR conditions", true}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rfind("1- ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("2- Test for a change in content", 0), 0u);
  EXPECT_TRUE(Contains(rows[1], "\"<price>\" and \"</price>\""));
  // A negated row puts its prefix before the number, and a plug-in row shows the stored
  // description rather than its key or configuration.
  EXPECT_EQ(rows[2], "Not of the test: 3- Tests OR conditions");
  // No row may contain a carriage return, a newline or a tab, so each summary stays on a single
  // line.
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find_first_of("\r\n\t"), std::string::npos) << row;
  }
}

// The editor's commands on a list, as the wizard and the tests sheet post them.
TEST(ConditionFormTest, EditorCommandsChangeTheRowTheyNamedOnly) {
  WebUiHost host;  // no plug-ins: built-in tests only
  std::vector<Condition> tests = {{kConditionKeyword, "", "a", "", false},
                                  {kConditionKeyword, "", "b", "", false}};
  // Builds the row fields as the sheet posts them. The fingerprint is taken from whatever test
  // sits at that index when the lambda is called, not when it was written.
  auto row = [&tests](int index) {
    return FormValues{{"row", std::to_string(index)}, {"row_print", TestFingerprint(tests[index])}};
  };
  auto with = [](FormValues form, const FormValues& more) {
    form.insert(more.begin(), more.end());
    return form;
  };

  // Add names no row. The form is read and checked as in the dialog, and the new test is appended
  // at the end.
  TestsCommand added = ApplyTestsCommand(
      host, "t", {{"cmd", "add"}, {"cond_type", "4"}, {"cond_tag", "price"}}, &tests);
  EXPECT_TRUE(added.changed);
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[2], (Condition{kConditionChanged, "price", "", "", false}));

  // Type 8 without a tag is refused with 117. The list stays unchanged, and the returned state
  // reopens the add dialog.
  TestsCommand refused = ApplyTestsCommand(
      host, "t", {{"cmd", "add"}, {"cond_type", "8"}, {"cond_value", "5"}}, &tests);
  EXPECT_FALSE(refused.changed);
  EXPECT_EQ(refused.message, Message(117));
  EXPECT_EQ(refused.state.dialog, TestsEditorState::kAdd);
  EXPECT_EQ(refused.state.shown.value, "5");  // shown again as typed

  // Captures the fingerprint of "a" at index 0 before the move, so it can be posted again later.
  const FormValues first_row = row(0);
  // Down swaps row 0 with row 1.
  EXPECT_TRUE(ApplyTestsCommand(host, "t", with({{"cmd", "down"}}, first_row), &tests).changed);
  EXPECT_EQ(tests[0].value, "b");
  EXPECT_EQ(tests[1].value, "a");
  // The same command again names a row whose test is no longer there.
  TestsCommand stale = ApplyTestsCommand(host, "t", with({{"cmd", "remove"}}, first_row), &tests);
  EXPECT_FALSE(stale.changed);
  EXPECT_EQ(stale.message, Message(msg::kUiTestsChangedElsewhere));
  EXPECT_EQ(tests.size(), 3u);

  // Taken fresh, row(1) carries the fingerprint of "a", which now sits at index 1, so the update
  // replaces it with keyword "c".
  TestsCommand updated = ApplyTestsCommand(
      host, "t", with({{"cmd", "update"}, {"cond_type", "1"}, {"cond_value", "c"}}, row(1)),
      &tests);
  EXPECT_TRUE(updated.changed);
  EXPECT_EQ(tests[1].value, "c");
  // Removing "b" at index 0 leaves "c" first and the change test second.
  EXPECT_TRUE(ApplyTestsCommand(host, "t", with({{"cmd", "remove"}}, row(0)), &tests).changed);
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].value, "c");
  // Indexes that are negative, beyond the two rows, not numeric or empty are refused, even when
  // they come with row 0's valid fingerprint.
  for (const char* bad : {"-1", "9", "x", ""}) {
    FormValues form = {{"cmd", "remove"}, {"row", bad}, {"row_print", TestFingerprint(tests[0])}};
    EXPECT_FALSE(ApplyTestsCommand(host, "t", form, &tests).changed) << bad;
  }
  // A form without cmd is not an editor command; handled is false and the list is not touched.
  EXPECT_FALSE(ApplyTestsCommand(host, "t", {{"action", "next"}}, &tests).handled);
}

}  // namespace
}  // namespace vlm
