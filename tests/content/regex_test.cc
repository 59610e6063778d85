#include "content/regex.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

namespace vlm {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

struct Case {
  const char* pattern;
  bool case_sensitive;
  std::string text;
  size_t begin;  // kNone: no match
  size_t end;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern «" << c.pattern << "» text «" << c.text << "» cs "
                                    << c.case_sensitive);
    Regex re;
    ASSERT_EQ(CompileRegex(c.pattern, c.case_sensitive, &re), RegexError::kNone);
    RegexMatch m;
    const bool found = FindRegex(re, c.text, &m);
    ASSERT_EQ(found, c.begin != kNone);
    if (found) {
      EXPECT_EQ(m.begin, c.begin);
      EXPECT_EQ(m.end, c.end);
    }
  }
}

const std::string kPage = "Regular expression test <start>success<end>.";

TEST(Regex, PrecedenceAndOperators) {
  ExpectCases({
      // Alternation chooses between single quantified atoms.
      {"T|the", true, "The", 0, 3},
      {"T|the", true, "the", 0, 3},
      {"ab|cd", true, "abd", 0, 3},
      {"ab|cd", true, "acd", 0, 3},
      {"ab|cd", true, "ab", kNone, 0},
      {"(ab)|(cd)", true, "xcd", 1, 3},
      {"ab*|c+d", true, "abbbd", 0, 5},  // a, (b* | c+), d
      // First path in exploration order, not the longest.
      {"(a)|(ab)", true, "ab", 0, 1},
      {"<start.+end>", true, kPage, 24, 43},
      {"a+?", true, "aaa", 0, 1},
      {"a??", true, "a", 0, 0},
      {"a?", true, "a", 0, 1},
      {"<.*?>", true, "<a><b>", 0, 3},
      {"<td>.*?</td>", true, "<td>1</td><td>2</td>", 0, 10},
      {"[a-z]*z", true, "abzcz!", 0, 5},
      {"[a-z]*?z", true, "abzcz!", 0, 3},
      {"(ab)+c", true, "xababc", 1, 6},
      {"(ab)*?c", true, "ababc", 0, 5},
      {"(a|b)?c", true, "bc", 0, 2},
      // Negation is zero width.
      {"a!b", true, "ac", 0, 1},
      {"a!b", true, "ab", kNone, 0},
      {"!(ab).", true, "abac", 1, 2},
      {"!a", true, "a", kNone, 0},  // the end is no start position of a non-empty text
      // Anchors.
      {"x$", true, "box", 2, 3},
      {"x$", true, "xbox", 3, 4},
      {"$", true, "abc", kNone, 0},
      {"$", true, "", 0, 0},
      {"^a", true, "ba", kNone, 0},
      {"a", true, "ba", 1, 2},
      {"^a", true, "ab", 0, 1},
      {"^", true, "ab", 0, 0},
      // Empty expressions and empty matches.
      {"", true, "xyz", 0, 0},
      {"x*", true, "bbb", 0, 0},
      {"a*", true, "", 0, 0},
  });
}

TEST(Regex, LiteralsWhereNoOperatorFits) {
  ExpectCases({
      {"a$b", true, "xa$b", 1, 4},  // "$" is special only as the last character
      {"a\\$", true, "a$", 0, 2},
      {"a^b", true, "a^b", 0, 3},  // "^" is special only as the first
      {"*a", true, "x*a", 1, 3},   // operators without an atom before them
      {"+", true, "1+1", 1, 2},
      {"?x", true, "a?x", 1, 3},
      {"|a", true, "b|a", 1, 3},
      {"a**", true, "aa*", 0, 3},          // one quantifier, then a literal "*"
      {"abc)def", true, "xabcdef", 1, 4},  // an unmatched closer ends the expression
      {"ab]c", true, "ab]c", 0, 2},
      {"ab}c", true, "ab}c", 0, 2},
      {"\\.", true, "a.b", 1, 2},
      {"\\t", true, "a\tt", 2, 3},  // no tab escape outside classes
      {"[\\t]", true, "a\tt", 1, 2},
  });
}

TEST(Regex, ClassesAndAbbreviations) {
  ExpectCases({
      {"[^abc]", true, "abcd", 3, 4},
      {"[^a]", true, "a", kNone, 0},
      {"[a\\-z]", true, "b-", 1, 2},
      {"[\\]]", true, "x]", 1, 2},
      {"[a-]", true, "x-", 1, 2},
      {"[-a]+", true, "x-a-", 1, 4},
      {"[\\x]", true, "\\x", 1, 2},
      {"[\x80-\xff]", true, "a\xe9", 1, 2},  // membership by unsigned value
      {"\\d+", true, "ab123c", 2, 5},
      {"\\w", true, "12ab3", 2, 4},
      {"\\z", true, "ab123c", 2, 5},
      {"\\a+", true, "-aZ9-", 1, 4},
      {"\\b", true, "ab\tc", 2, 3},
      {"\\c+", true, "1aB2", 1, 3},
      {"\\h+", true, "xyzBEEFg", 3, 7},
      {"\\n", true, "a\r\nb", 1, 2},  // CR alone is the left alternative
      {"\\n", true, "a\nb", 1, 2},
      {"\\q", true, "say \"hi\" or 'yo'", 4, 8},
      {"\\q", true, "or 'yo'", 3, 7},
      {"\\q+", true, "'a'\"b\"", 0, 6},  // the quantifier repeats the whole expansion
      {"\\d\\d?x", true, "1x", 0, 2},
      // Upper-case letters.
      {"\\D", true, "1D", 1, 2},
      {"\\D+", false, "ab12", 2, 4},
  });
}

TEST(Regex, CaseInsensitiveModeLowersPatternAndText) {
  ExpectCases({
      {"Success", false, kPage, 31, 38},
      {"Success", true, kPage, kNone, 0},
      {"<[a-Z]+>", false, "Regular expression test <Start>success<end>.", 24, 31},
      {"[^a]", false, "A", kNone, 0},
      {"[A-C]", false, "xb", 1, 2},  // the class is read as [a-c]
      {"[A-C]", false, "xB", 1, 2},
      {"ÄB", false, "äb", kNone, 0},  // only A-Z fold
  });
  Regex re;
  EXPECT_EQ(CompileRegex("<[a-Z]+>", true, &re), RegexError::kInvalidRange);
  EXPECT_FALSE(re.ok());
}

TEST(Regex, GroupsAndBackReferences) {
  Regex re;
  ASSERT_EQ(CompileRegex("<{.*?}>.*?</\\0>", true, &re), RegexError::kNone);
  RegexMatch m;
  ASSERT_TRUE(FindRegex(re, "<b>x</b></i>", &m));
  EXPECT_EQ(m.begin, 0u);
  EXPECT_EQ(m.end, 8u);
  ASSERT_EQ(m.groups.size(), 1u);
  EXPECT_EQ(m.groups[0].begin, 1u);
  EXPECT_EQ(m.groups[0].end, 2u);

  ASSERT_EQ(CompileRegex("{\\d+}-{\\d+}", true, &re), RegexError::kNone);
  EXPECT_EQ(RegexGroupCount(re), 2u);
  ASSERT_TRUE(FindRegex(re, "x12-345", &m));
  EXPECT_EQ(m.groups[0].begin, 1u);
  EXPECT_EQ(m.groups[0].end, 3u);
  EXPECT_EQ(m.groups[1].begin, 4u);
  EXPECT_EQ(m.groups[1].end, 7u);

  // A capture made on a path that failed is undone.
  ASSERT_EQ(CompileRegex("({a}z)?a.", true, &re), RegexError::kNone);
  ASSERT_TRUE(FindRegex(re, "ab", &m));
  EXPECT_EQ(m.end, 2u);
  EXPECT_EQ(m.groups[0].begin, RegexSpan::kUnset);
  // So is a capture inside a negation.
  ASSERT_EQ(CompileRegex("!{x}.", true, &re), RegexError::kNone);
  ASSERT_TRUE(FindRegex(re, "ab", &m));
  EXPECT_EQ(m.groups[0].begin, RegexSpan::kUnset);

  ExpectCases({
      {"{a}\\0", false, "aA", 0, 2},
      {"{a}\\0", true, "aA", kNone, 0},
      {"{a}|b\\0", true, "ba", kNone, 0},  // a group that took no part matches nothing
      {"{.}{.}\\1\\0", true, "xabba", 1, 5},
      {"{a}{b}{c}{d}{e}{f}{g}{h}{i}{j}{k}\\10", true, "abcdefghijkk", 0, 12},
  });
}

TEST(Regex, CompileErrors) {
  const struct {
    const char* pattern;
    bool case_sensitive;
    RegexError error;
  } cases[] = {
      {"(a*)*", true, RegexError::kEmptyRepeat},
      {"(b?)+", true, RegexError::kEmptyRepeat},
      {"(a*)+?", true, RegexError::kEmptyRepeat},
      {"(!a)*", true, RegexError::kEmptyRepeat},
      {"{}*", true, RegexError::kEmptyRepeat},
      {"(b?)?", true, RegexError::kNone},
      {"(b?)??", true, RegexError::kNone},
      {"{ab", true, RegexError::kBraceExpected},
      {"(ab", true, RegexError::kParenExpected},
      {"(ab}", true, RegexError::kParenExpected},
      {"[abc", true, RegexError::kBracketExpected},
      {"[a\\", true, RegexError::kBracketExpected},
      {"a\\", true, RegexError::kUnexpected},
      {"[]", true, RegexError::kEmptyClass},
      {"[^]", true, RegexError::kEmptyClass},
      {"\\0", true, RegexError::kNoSuchGroup},
      {"{a}\\1", true, RegexError::kNoSuchGroup},
      {"{a\\0}", true, RegexError::kNone},  // counts the groups opened so far
      {"[z-a]", true, RegexError::kInvalidRange},
      {"[a-Z]", true, RegexError::kInvalidRange},
      {"[a-Z]", false, RegexError::kNone},
      {"a|", true, RegexError::kNoExpression},
      {"(a|)", true, RegexError::kNoExpression},
      {"!", true, RegexError::kNoExpression},
      {"", true, RegexError::kNone},
  };
  for (const auto& c : cases) {
    Regex re;
    EXPECT_EQ(CompileRegex(c.pattern, c.case_sensitive, &re), c.error) << c.pattern;
    EXPECT_EQ(re.ok(), c.error == RegexError::kNone) << c.pattern;
  }
  RegexMatch m;
  EXPECT_EQ(SearchRegex(Regex{}, "text", &m), RegexResult::kNoMatch);  // never compiled
}

TEST(Regex, HardLimits) {
  Regex re;
  EXPECT_EQ(CompileRegex(std::string(kRegexMaxPattern, 'a'), true, &re), RegexError::kNone);
  EXPECT_EQ(CompileRegex(std::string(kRegexMaxPattern + 1, 'a'), true, &re),
            RegexError::kOutOfMemory);
  EXPECT_EQ(CompileRegex(std::string(kRegexMaxNesting, '(') + std::string(kRegexMaxNesting, ')'),
                         true, &re),
            RegexError::kNone);
  EXPECT_EQ(
      CompileRegex(std::string(kRegexMaxNesting + 1, '(') + std::string(kRegexMaxNesting + 1, ')'),
                   true, &re),
      RegexError::kOutOfMemory);
  EXPECT_EQ(CompileRegex(std::string(kRegexMaxNesting + 1, '!') + "a", true, &re),
            RegexError::kOutOfMemory);

  const std::string as(1 << 20, 'a');
  RegexMatch m;
  // Each repetition of a captured group leaves entries to undo it.
  ASSERT_EQ(CompileRegex("{a}*", true, &re), RegexError::kNone);
  EXPECT_EQ(SearchRegex(re, as, &m), RegexResult::kStackLimit);

  // A budget shared by several searches runs out.
  ASSERT_EQ(CompileRegex("a+b", true, &re), RegexError::kNone);
  RegexBudget budget{1000};
  EXPECT_EQ(SearchRegex(re, std::string(100, 'a'), &m, &budget), RegexResult::kStepLimit);
  EXPECT_EQ(budget.steps, 0u);
  EXPECT_EQ(RegexBudgetFor(10).steps, 1000000u);
  EXPECT_EQ(RegexBudgetFor(1 << 20).steps, 200u << 20);
}

TEST(Regex, SearchesOfEmptyTextsEndAtOnce) {
  // Patterns that must begin with a byte, and ones that need not.
  for (const char* pattern : {"x", "abc", "[0-9]+", "%", "a|b", "\\d", "^x", "a*", "!x"}) {
    SCOPED_TRACE(pattern);
    Regex re;
    ASSERT_EQ(CompileRegex(pattern, true, &re), RegexError::kNone);
    RegexMatch m;
    RegexBudget budget{1000000};
    const RegexResult r = SearchRegex(re, "", &m, &budget);
    EXPECT_TRUE(r == RegexResult::kMatch || r == RegexResult::kNoMatch);
    EXPECT_GT(budget.steps, 1000000u - 10);
  }
}

struct LastCase {
  const char* pattern;
  std::string text;
  size_t before;
  size_t begin;  // kNone: no match
  size_t end;
};

TEST(Regex, LastMatchIsWhereRepeatedRestartsEnd) {
  const std::vector<LastCase> cases = {
      {"%", "Growth: 5% then 7%", kRegexWholeText, 17, 18},
      {"E", "one three", kRegexWholeText, 8, 9},  // case-insensitive below
      {"\\d+", "1 22 333", kRegexWholeText, 7, 8},
      {"x", "abc", kRegexWholeText, kNone, 0},
      {"x", "", kRegexWholeText, kNone, 0},
      // The end of the text is a restart only after a match at the last byte.
      {"a*", "xa", kRegexWholeText, 2, 2},
      {"a*", "ax", kRegexWholeText, 2, 2},  // after the empty match at 1
      {"a*", "", kRegexWholeText, 0, 0},
      {"a?$", "ba", kRegexWholeText, 2, 2},
      // Every restart is a beginning of input: "^" goes on while the next byte matches.
      {"^a", "aab", kRegexWholeText, 1, 2},
      {"^a", "bab", kRegexWholeText, kNone, 0},
      {"^a*", "aa", kRegexWholeText, 2, 2},
      {"^a+b", "aab", kRegexWholeText, 1, 3},
      // Only matches that begin before the limit count.
      {"<li>", "<li>a<li>b#<li>c#", 10, 5, 9},
      {"<li>", "<li>a<li>b#<li>c#", 5, 0, 4},
      {"<li>", "<li>a<li>b#<li>c#", 0, kNone, 0},
      {"a*", "xa", 2, 1, 2},
      {"^a", "aaa", 2, 1, 2},
  };
  for (const LastCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "pattern «" << c.pattern << "» text «" << c.text << "» before " << c.before);
    Regex re;
    ASSERT_EQ(CompileRegex(c.pattern, false, &re), RegexError::kNone);
    RegexMatch m;
    const RegexResult r = SearchLastRegex(re, c.text, &m, nullptr, c.before);
    ASSERT_EQ(r, c.begin == kNone ? RegexResult::kNoMatch : RegexResult::kMatch);
    if (r == RegexResult::kMatch) {
      EXPECT_EQ(m.begin, c.begin);
      EXPECT_EQ(m.end, c.end);
    }
  }

  // The groups are those of the last match, not left over from an earlier one.
  Regex re;
  RegexMatch m;
  ASSERT_EQ(CompileRegex("{.}*", true, &re), RegexError::kNone);
  ASSERT_EQ(SearchLastRegex(re, "ab", &m), RegexResult::kMatch);
  EXPECT_EQ(m.begin, 2u);
  EXPECT_EQ(m.groups[0].begin, RegexSpan::kUnset);
}

TEST(Regex, LastMatchInAMegabyteWithinTheNormalBudget) {
  // A run of a repeated class: each restart would rescan the rest of it.
  std::string run(1 << 20, '7');
  // A literal at the final byte: the restart after it searches an empty text.
  std::string page(1 << 20, '.');
  page.back() = '%';
  const struct {
    const char* pattern;
    const std::string* text;
    size_t begin;
  } kCases[] = {{"[0-9]+", &run, run.size() - 1},
                {"7[0-9]*", &run, run.size() - 1},
                {"%", &page, page.size() - 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    Regex re;
    ASSERT_EQ(CompileRegex(c.pattern, true, &re), RegexError::kNone);
    RegexMatch m;
    ASSERT_EQ(SearchLastRegex(re, *c.text, &m), RegexResult::kMatch);
    EXPECT_EQ(m.begin, c.begin);
    EXPECT_EQ(m.end, c.text->size());
  }

  // Running out of steps is reported, not passed off as an earlier match.
  Regex re;
  ASSERT_EQ(CompileRegex("b|((a+)+c)", true, &re), RegexError::kNone);
  RegexMatch m;
  EXPECT_EQ(SearchLastRegex(re, "b" + std::string(40, 'a'), &m), RegexResult::kStepLimit);
}

// Processor time of this thread: the machines that run the tests are shared.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(Regex, CatastrophicBacktrackingGivesUpAsNonMatch) {
  const std::string as(1 << 20, 'a');
  for (const char* pattern : {"(a+)+b", "((a)|(aa))+c", "(.*a)+b"}) {
    Regex re;
    ASSERT_EQ(CompileRegex(pattern, true, &re), RegexError::kNone) << pattern;
    RegexMatch m;
    const double started = CpuSeconds();
    const RegexResult result = SearchRegex(re, as, &m);
    EXPECT_TRUE(result == RegexResult::kStepLimit || result == RegexResult::kStackLimit) << pattern;
    const double took = CpuSeconds() - started;
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
    // The budget is what bounds the time; this only checks it is sized sanely.
    EXPECT_LT(took, 1.0) << pattern;
#else
    (void)took;
#endif
  }
}

}  // namespace
}  // namespace vlm
