// Extraction rules: cutting the pieces that matter out of gathered text.
// A step is destructive on its source (what it matched is removed) unless
// told otherwise, so applying a group again finds the next occurrence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlm {

enum ExtractType : std::int32_t {
  kExtractRaw = 0,          // info itself
  kExtractString = 1,       // between a start and an end string
  kExtractTag = 2,          // content of an element
  kExtractRegexp = 3,       // between a start and an end expression
  kExtractRegMatch = 4,     // the leftmost match
  kExtractRevRegMatch = 5,  // the last match
  kExtractRevRegexp = 6,    // from the start match closest before the end match through it
  kExtractXslt = 7,         // info is a stylesheet applied to the text
};

enum ExtractFlag : std::int32_t {
  kKeepSource = 1,
  kCaseSensitive = 2,
  kStripInput = 4,
  kStripOutput = 8,
  kKeepEntities = 16,
};

struct FormatItem {
  std::int32_t type = kExtractRaw;
  std::string info;
  std::string delim = "`";
  std::int32_t flag = 0;
};
using FormatGroup = std::vector<FormatItem>;  // a chain; empty is invalid

// Cuts `info` at `delim` into a start part and an end part.
void SplitPair(std::string_view info, std::string_view delim, std::string* start, std::string* end);
void StripMarkup(std::string* text);     // comments, then tags
void DecodeEntities(std::string* text);  // one pass of each replacement

// One step. On failure `output` is left as it was (then cleaned up by the
// StripOutput / KeepEntities rules like a found text).
bool ExtractItem(std::string* source, const FormatItem& item, std::string* output);
// The chain: the first item consumes from `text`, later ones narrow its
// output. One message per failed item is appended to `error`.
bool ApplyGroup(std::string* text, const FormatGroup& group, std::string* output,
                std::string* error);

// Formatting configurations: <format_group><format_item><info>..</info>
// <type>..</type><flag>..</flag><delim>..</delim></format_item>..</format_group>..
FormatGroup ParseFormatGroup(std::string_view group_text);  // items without info are skipped
bool ApplyFormatting(std::string* input, std::string_view config, std::string* output,
                     std::string* error);
bool ValidateFormatting(std::string_view config, std::string* error);

}  // namespace vlm
