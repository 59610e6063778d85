// Two versions of gathered data compared by lines, with the words that
// changed marked inside lines that were replaced, for the history page and
// the "what changed" message. Markup can be stripped first, as the user
// picks. Any bytes are fine: lines are split at LF (a CR before it stays
// part of the line) and nothing is interpreted.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlm {

struct DiffLine {
  enum class Kind { kSame, kRemoved, kAdded };
  Kind kind = Kind::kSame;
  std::string text;
  // Byte ranges [first, second) of `text` that changed, for a removed line
  // paired with an added one (a replaced line); empty otherwise.
  std::vector<std::pair<size_t, size_t>> marks;
};

// Every line of both versions in order: kept lines once, removed lines
// (from `before`) ahead of the added lines (from `after`) that replace them.
std::vector<DiffLine> DiffByLines(std::string_view before, std::string_view after);

// Only the removed and added lines.
std::vector<DiffLine> ChangedLines(std::string_view before, std::string_view after);

// The text without its markup: tags and comments removed, scripts and
// styles with their contents, the common entities decoded, block elements
// ending lines, runs of blank lines and spaces collapsed.
std::string StripMarkup(std::string_view html);

}  // namespace vlm
