// The regular-expression dialect and the extraction rules on generated web
// pages: compiling a typical extraction pattern and finding every match in a
// 1 MB page, next to std::regex (ECMAScript) where the pattern means the same
// in both; and a three-group formatting configuration on a 200 KB page.
//
//   build/bench/velmorant_bench --benchmark_filter='Regex|Formatting' --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "content/extraction.h"
#include "content/regex.h"

namespace vlm {
namespace {

// A price list: a head, then rows of cells with attributes, entities and
// a comment now and then.
std::string Page(size_t size) {
  std::string page =
      "<html><head><title>Price list</title><meta charset=\"utf-8\"></head>\n"
      "<body><h1>Today&apos;s prices</h1><table class=\"list\">\n";
  for (int n = 0; page.size() < size; ++n) {
    page += "<tr class=\"row\"><td class=\"name\">Item " + std::to_string(n) +
            "</td><td class=\"price\"><span class=\"price\">Price: " + std::to_string(n % 997) +
            "." + std::to_string(10 + n % 90) + "</span></td><td>In stock &amp; ready to ship, " +
            std::to_string(n % 17) + " left</td></tr>\n";
    if (n % 50 == 0) page += "<!-- page break -->\n";
  }
  page += "</table></body></html>\n";
  return page;
}

const std::string& Megabyte() {
  static const std::string page = Page(1 << 20);
  return page;
}

struct Pattern {
  const char* ours;
  const char* ecmascript;
};

// Tag, delimiter, regular-expression pair and the last match (which the
// REVREGMATCH step finds from the end of the text).
const Pattern kPatterns[] = {
    {"<td[^>]*>", "<td[^>]*>"},
    {"Price: [0-9]+\\.[0-9]+", "Price: [0-9]+\\.[0-9]+"},
    {"<span class=\"price\">.*?</span>", "<span class=\"price\">.*?</span>"},
    {"Item [0-9]+", "Item [0-9]+"},
};

size_t CountOurs(const Regex& re, std::string_view text) {
  size_t count = 0, from = 0;
  RegexMatch m;
  while (from <= text.size() && FindRegex(re, text.substr(from), &m)) {
    ++count;
    from += std::max(m.end, m.begin + 1);
  }
  return count;
}

size_t CountStd(const std::regex& re, const std::string& text) {
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

void BM_RegexFindAll(benchmark::State& state) {
  const Pattern& p = kPatterns[state.range(0)];
  const bool case_sensitive = state.range(1) != 0;
  const std::string& page = Megabyte();
  size_t count = 0;
  for (auto _ : state) {
    Regex re;
    CompileRegex(p.ours, case_sensitive, &re);
    count = CountOurs(re, page);
    benchmark::DoNotOptimize(count);
  }
  state.SetLabel(std::string(p.ours) + (case_sensitive ? "" : " (ci)") + ", " +
                 std::to_string(count) + " matches");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_RegexFindAll)
    ->ArgsProduct({{0, 1, 2, 3}, {1}})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

void BM_StdRegexFindAll(benchmark::State& state) {
  const Pattern& p = kPatterns[state.range(0)];
  const bool case_sensitive = state.range(1) != 0;
  const std::string& page = Megabyte();
  size_t count = 0;
  for (auto _ : state) {
    const std::regex re(p.ecmascript, case_sensitive ? std::regex::ECMAScript
                                                     : std::regex::ECMAScript | std::regex::icase);
    count = CountStd(re, page);
    benchmark::DoNotOptimize(count);
  }
  state.SetLabel(std::string(p.ecmascript) + (case_sensitive ? "" : " (ci)") + ", " +
                 std::to_string(count) + " matches");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_StdRegexFindAll)
    ->ArgsProduct({{0, 1, 2, 3}, {1}})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

// The REVREGMATCH step itself on the whole page, against the last match of
// std::regex's iteration (the same match for this pattern).
void BM_RegexLastMatchStep(benchmark::State& state) {
  FormatItem item;
  item.type = kExtractRevRegMatch;
  item.info = kPatterns[3].ours;
  item.flag = kKeepSource | kCaseSensitive | kKeepEntities;
  std::string page = Megabyte(), output;
  for (auto _ : state) {
    output.clear();
    ExtractItem(&page, item, &output);
    benchmark::DoNotOptimize(output);
  }
  state.SetLabel(output);
}
BENCHMARK(BM_RegexLastMatchStep)->Unit(benchmark::kMillisecond);

void BM_StdRegexLastMatch(benchmark::State& state) {
  const std::string& page = Megabyte();
  std::string output;
  for (auto _ : state) {
    const std::regex re(kPatterns[3].ecmascript);
    for (std::sregex_iterator it(page.begin(), page.end(), re), end; it != end; ++it)
      output = it->str();
    benchmark::DoNotOptimize(output);
  }
  state.SetLabel(output);
}
BENCHMARK(BM_StdRegexLastMatch)->Unit(benchmark::kMillisecond);

// The last match on a megabyte where the repeated searches cost most: a
// page whose last match is its final byte (the restart after it searches an
// empty text), a run of one class (each restart rescanned the rest of it),
// and a page whose only match is at its head (every later candidate fails).
// The label gives the share of the normal budget spent.
void BM_RegexLastMatchOnAMegabyte(benchmark::State& state) {
  static const std::string run(1 << 20, '7');
  static const std::string page_then_percent = Megabyte() + "Total: 99%";
  const struct {
    const char* name;
    const std::string* text;
    const char* pattern;
  } kCases[] = {{"page ending in the match", &page_then_percent, "%"},
                {"run of digits", &run, "[0-9]+"},
                {"match at the head", &Megabyte(), "<title>[^<]*"}};
  const auto& c = kCases[state.range(0)];
  Regex re;
  CompileRegex(c.pattern, true, &re);
  RegexMatch m;
  RegexResult r = RegexResult::kNoMatch;
  const uint64_t allowed = RegexBudgetFor(c.text->size()).steps;
  uint64_t spent = 0;
  for (auto _ : state) {
    RegexBudget budget{allowed};
    r = SearchLastRegex(re, *c.text, &m, &budget);
    spent = allowed - budget.steps;
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel(
      std::string(c.name) + ", " + c.pattern +
      (r == RegexResult::kMatch ? ": match at " + std::to_string(m.begin) : ": no match") + ", " +
      std::to_string(100.0 * static_cast<double>(spent) / static_cast<double>(allowed)) +
      "% of budget");
}
BENCHMARK(BM_RegexLastMatchOnAMegabyte)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// How long a catastrophically backtracking pattern takes to give up on 1 MB.
void BM_RegexGiveUp(benchmark::State& state) {
  const std::string as(1 << 20, 'a');
  Regex re;
  CompileRegex("(a+)+b", true, &re);
  RegexMatch m;
  for (auto _ : state) benchmark::DoNotOptimize(SearchRegex(re, as, &m));
}
BENCHMARK(BM_RegexGiveUp)->Unit(benchmark::kMillisecond)->Iterations(3);

// Title, the price in the first row, and the last item of a 200 KB page,
// with the default flags (no case, entities decoded, source consumed).
void BM_ApplyFormatting(benchmark::State& state) {
  const std::string page = Page(200 * 1024);
  const std::string config =
      "<format_group><format_item><info>title</info><type>2</type></format_item></format_group>"
      "<format_group><format_item><info>tr</info><type>2</type></format_item>"
      "<format_item><info>span</info><type>2</type><flag>8</flag></format_item></format_group>"
      "<format_group><format_item><info>Item "
      "[0-9]+</info><type>5</type></format_item></format_group>";
  std::string output, error;
  for (auto _ : state) {
    std::string input = page;
    ApplyFormatting(&input, config, &output, &error);
    benchmark::DoNotOptimize(output);
  }
  state.SetLabel(output);
}
BENCHMARK(BM_ApplyFormatting)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vlm
