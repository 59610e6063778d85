// Comparing versions by lines, words marked inside replaced lines, and the
// text of a page without its markup.
#include "history/line_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vlm {
namespace {

using Kind = DiffLine::Kind;
using namespace std::string_literals;

// Writes one line per entry: a sign (space for same, - for removed, + for added), then the text
// with each marked range [from, to) in brackets. Marks {6, 8} on "price 10 EUR" give "price [10]
// EUR". Marks must be in increasing order without overlaps for this walk to work.
std::string Shown(const std::vector<DiffLine>& lines) {
  std::string out;
  for (const DiffLine& line : lines) {
    out += line.kind == Kind::kSame ? ' ' : line.kind == Kind::kRemoved ? '-' : '+';
    size_t at = 0;
    for (const auto& [from, to] : line.marks) {
      out += line.text.substr(at, from - at) + "[" + line.text.substr(from, to - from) + "]";
      at = to;
    }
    out += line.text.substr(at) + "\n";
  }
  return out;
}

TEST(HistoryLineDiffTest, ShowsExactlyTheChangedLinesWithTheirWords) {
  const struct {
    const char* name;
    std::string before, after, shown;
  } cases[] = {
      {"replaced", "a\nprice 10 EUR\nz\n", "a\nprice 12 EUR\nz\n",
       " a\n-price [10] EUR\n+price [12] EUR\n z\n"},
      {"added and removed", "a\nb\nc", "a\nc\nd", " a\n-b\n c\n+d\n"},
      {"same", "x\n", "x\n", " x\n"},
      {"from nothing", "", "new\n", "+new\n"},
      {"any bytes", "a\0b\n\xff\n"s, "a\0c\n\xff\n"s, "-a\0[b]\n+a\0[c]\n \xff\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(DiffByLines(c.before, c.after)), c.shown);
  }
  // ChangedLines leaves out the unchanged lines a and c that DiffByLines would show.
  EXPECT_EQ(Shown(ChangedLines("a\nb\nc\n", "a\nB\nc\n")), "-[b]\n+[B]\n");
}

TEST(HistoryLineDiffTest, StripsMarkupKeepingTheText) {
  // Tags, comments, script and style are dropped and runs of spaces collapse to one. Blank lines
  // are removed, and only some entities are decoded: &euro; stays as written.
  EXPECT_EQ(StripMarkup("<html><head><title>Shop</title><style>p{}</style>"
                        "<script>if (a < b) x();</script></head>\n"
                        "<body><!-- hidden --><p>Price:   <b>10</b> &euro;&amp;&#65;&#x42;</p>"
                        "<div>a &lt; b</div>\n\n<p></p>tail</body></html>"),
            "Shop\nPrice: 10 &euro;&AB\na < b\ntail\n");
}

}  // namespace
}  // namespace vlm
