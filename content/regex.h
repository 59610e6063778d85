// The program's own regular-expression dialect: compiled once into an
// instruction list, run by a backtracking matcher over 8-bit text. Its
// precedence is its own ("ab|cd" is a, b-or-c, d) and users' stored patterns
// depend on it, so it must not drift towards a conventional grammar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vlm {

// Compile results; the numbers are stable (callers only test for non-zero).
enum class RegexError {
  kNone = 0,
  kOutOfMemory = 1,  // also: pattern longer or nested deeper than we accept
  kBraceExpected = 2,
  kParenExpected = 3,
  kBracketExpected = 4,
  kUnexpected = 5,  // an escape or abbreviation that cannot expand
  kEmptyClass = 6,
  kNoSuchGroup = 7,
  kInvalidRange = 8,
  kEmptyRepeat = 9,    // "*" or "+" over something that can match nothing
  kNoExpression = 10,  // an operand is missing after "|" or "!"
};

struct RegexProgram;  // the instruction list; see regex.cc

// A compiled expression. Copies share the (immutable) program.
struct Regex {
  std::shared_ptr<const RegexProgram> program;  // null unless compiled
  bool ok() const { return program != nullptr; }
};

// Case-insensitive compilation lower-cases the pattern (A-Z only) and matches
// against the lower-cased text; reported positions refer to the text as given.
RegexError CompileRegex(std::string_view pattern, bool case_sensitive, Regex* out);
size_t RegexGroupCount(const Regex& re);

struct RegexSpan {
  static constexpr size_t kUnset = static_cast<size_t>(-1);
  size_t begin = kUnset;
  size_t end = kUnset;
};

// Offsets into the searched text; a group that took no part is kUnset.
struct RegexMatch {
  size_t begin = 0;
  size_t end = 0;
  std::vector<RegexSpan> groups;
};

// Work allowed to the searches of one task. A pattern that backtracks
// catastrophically must not pin a worker: when the steps run out (or the
// backtracking stack would pass its cap) the search gives up as a non-match.
struct RegexBudget {
  std::uint64_t steps = 0;
};
RegexBudget RegexBudgetFor(size_t text_size);       // max(1e6, 200 x text size)
constexpr size_t kRegexMaxPattern = 64 * 1024;      // bytes of pattern text
constexpr size_t kRegexMaxNesting = 256;            // ( { ! and abbreviations
constexpr size_t kRegexMaxStack = size_t{1} << 21;  // backtracking entries

enum class RegexResult { kMatch, kNoMatch, kStepLimit, kStackLimit };

// Leftmost match in `text`, whose first byte is the beginning of input ("^")
// and whose end is the end of text ("$"). Without a budget, one sized for
// `text` is used. An uncompiled expression never matches.
RegexResult SearchRegex(const Regex& re, std::string_view text, RegexMatch* match,
                        RegexBudget* budget = nullptr);
inline bool FindRegex(const Regex& re, std::string_view text, RegexMatch* match,
                      RegexBudget* budget = nullptr) {
  return SearchRegex(re, text, match, budget) == RegexResult::kMatch;
}

// The last match: the one that searching again, each time from one byte
// after the beginning of the match found before, ends on. Each restart is a
// beginning of input, so an anchored expression goes on only while the very
// next position matches; the end of the text is a start position only for an
// empty text or right after a match that begins at the last byte. Only
// matches that begin before `before` count. Unanchored expressions are tried
// from the end of the text backwards, so the work is that of the positions
// after the result, not a search per match.
constexpr size_t kRegexWholeText = static_cast<size_t>(-1);
RegexResult SearchLastRegex(const Regex& re, std::string_view text, RegexMatch* match,
                            RegexBudget* budget = nullptr, size_t before = kRegexWholeText);

}  // namespace vlm
