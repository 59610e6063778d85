/*
 * Builds a notification's history page and its two downloads from what the history database
 * returns. MakeHistoryPages shares one Pages object among three handlers. Each handler first
 * resolves the alert id from the route match through Find, which sends its own 404 when the alert
 * cannot be loaded, then opens the database read-only. The page is put together in a fixed order:
 * plots, then the version comparison, then the values table, then the runs table. The comparison
 * takes two versions from the query, falls back to the newest two, and diffs them line by line.
 * Stored text goes through EscapeAnyBytes, so bytes that are not UTF-8, and control bytes, appear
 * as \xHH spans.
 */
#include "ui/history_pages.h"

#include <ctime>
#include <map>
#include <vector>

#include "history/history_db.h"
#include "history/history_messages.h"
#include "history/history_text.h"
#include "history/line_diff.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "ui/alert_commands.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/pages.h"

namespace vlm {
namespace {

// Versions larger than this are offered for download instead of compared.
constexpr size_t kMaxComparedBytes = 1 << 20;
// The values table shows the newest of them; the CSV has every one.
constexpr size_t kMaxValuesShown = 500;

// A missing parameter gives 0. strtoll gives 0 for text that is not a number and stops at the
// first non-digit, so "12x" gives 12. Comparison replaces any value that is not in the version
// list.
std::int64_t IntParam(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return 0;
  return std::strtoll(req.get_param_value(name).c_str(), nullptr, 10);
}

// The length of the UTF-8 sequence at `i`, or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
  // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
  // 11110xxx gives 4. Continuation bytes and 0xF8..0xFF give 0. For example, "é" is C3 A9, and
  // 0xC3 >> 5 == 6, so its length is 2.
  const unsigned char c = s[i];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the string is rejected, so the continuation check below never
  // reads past s.size().
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  // 0xC0 and 0xC1 can only encode values below 0x80, which already have a one-byte form.
  if (n == 2 && c < 0xC2) return 0;  // overlong
  return n;
}

std::string MarkedLine(const DiffLine& line) {
  std::string html;
  size_t at = 0;
  // The marks are [from, to) byte ranges into line.text. They must come in ascending,
  // non-overlapping order, because `at` only moves forward.
  for (const auto& [from, to] : line.marks) {
    html += EscapeAnyBytes(std::string_view(line.text).substr(at, from - at));
    html +=
        "<mark>" + EscapeAnyBytes(std::string_view(line.text).substr(from, to - from)) + "</mark>";
    at = to;
  }
  return html + EscapeAnyBytes(std::string_view(line.text).substr(at));
}

const char* KindClass(DiffLine::Kind kind) {
  switch (kind) {
    case DiffLine::Kind::kSame: return "same";
    case DiffLine::Kind::kRemoved: return "removed";
    case DiffLine::Kind::kAdded: return "added";
  }
  // Reached only for a value outside the three kinds.
  return "same";
}

std::string InlineDiff(const std::vector<DiffLine>& lines) {
  std::string html = "<table class=\"diff inline\">";
  for (const DiffLine& line : lines) {
    const char* sign = line.kind == DiffLine::Kind::kSame      ? " "
                       : line.kind == DiffLine::Kind::kRemoved ? "-"
                                                               : "+";
    html += StrPrintf("<tr class=\"%s\"><td class=\"sign\">%s</td><td><pre>", KindClass(line.kind),
                      sign) +
            MarkedLine(line) + "</pre></td></tr>";
  }
  return html + "</table>";
}

// A run of removed lines is paired row by row with the added lines that follow it, and the shorter
// side is padded with empty cells. For example, removed r1, r2 followed by added a1 gives the rows
// (r1, a1) and (r2, empty).
std::string SideBySide(const std::vector<DiffLine>& lines) {
  std::string html = "<table class=\"diff side\">";
  auto cell = [](const DiffLine* line) {
    if (line == nullptr) return std::string("<td class=\"empty\"></td>");
    return std::string("<td class=\"") + KindClass(line->kind) + "\"><pre>" + MarkedLine(*line) +
           "</pre></td>";
  };
  // These pointers point into `lines`, which outlives every flush.
  std::vector<const DiffLine*> removed, added;
  auto flush = [&] {
    for (size_t i = 0; i < removed.size() || i < added.size(); ++i) {
      html += "<tr>" + cell(i < removed.size() ? removed[i] : nullptr) +
              cell(i < added.size() ? added[i] : nullptr) + "</tr>";
    }
    removed.clear();
    added.clear();
  };
  for (const DiffLine& line : lines) {
    if (line.kind == DiffLine::Kind::kRemoved) {
      // A removal that comes after additions starts a new block, so added lines are never paired
      // with removals that follow them.
      if (!added.empty()) flush();
      removed.push_back(&line);
    } else if (line.kind == DiffLine::Kind::kAdded) {
      added.push_back(&line);
    } else {
      // An unchanged line closes the pending block first and then shows the same line in both
      // columns.
      flush();
      html += "<tr>" + cell(&line) + cell(&line) + "</tr>";
    }
  }
  flush();
  return html + "</table>";
}

// Seconds for the plot's axis: the local wall-clock time read as UTC, which
// the script shows as UTC again, so the plot says what the table says.
double PlotSeconds(TimeStamp stamp) {
  // ToCalendar gives the local wall-clock fields. timegm reads those fields as UTC, so no zone
  // offset is applied: 14:30 local becomes the seconds of 14:30 UTC.
  const CalendarTime t = ToCalendar(stamp);
  std::tm fields{};
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  // Milliseconds too: runs a moment apart are points of their own.
  return static_cast<double>(::timegm(&fields)) + t.millisecond / 1000.0;
}

std::string Plots(const std::vector<HistoryValue>& values) {
  // One plot per tag that picked numbers, in the order the tags first came.
  std::vector<std::string> order;
  // Per tag, this holds the comma-separated x and y lists. The map finds a tag's series, and
  // `order` keeps the order in which tags first appeared.
  std::map<std::string, std::pair<std::string, std::string>> series;
  for (const HistoryValue& v : values) {
    if (!v.number) continue;
    auto [it, added] = series.try_emplace(v.tag);
    if (added) order.push_back(v.tag);
    std::string& xs = it->second.first;
    std::string& ys = it->second.second;
    xs += (xs.empty() ? "" : ",") + StrPrintf("%.3f", PlotSeconds(v.time));
    // %.17g keeps enough digits for a double to read back unchanged.
    ys += (ys.empty() ? "" : ",") + StrPrintf("%.17g", *v.number);
  }
  if (order.empty()) return {};
  // The no-plot notice is sent hidden.
  std::string html = "<h2>Plot</h2><p class=\"no-plot\" hidden>" +
                     HtmlEscape(Message(msg::kHistoryNoPlot)) + "</p>";
  for (const std::string& tag : order) {
    const auto& [xs, ys] = series[tag];
    // data-points carries the array [[x,...],[y,...]] for the script. The two lists always have
    // the same length, because each value appends to both.
    html += "<figure class=\"history-plot\" data-tag=\"" + HtmlEscape(tag) + "\" data-points=\"[[" +
            xs + "],[" + ys + "]]\"><figcaption>" + HtmlEscape(tag) + "</figcaption></figure>";
  }
  return html;
}

std::string ValuesTable(const std::vector<HistoryValue>& values, const std::string& base) {
  if (values.empty()) return {};
  std::string html = "<h2>Values</h2><p><a class=\"button\" href=\"" + base +
                     "/values.csv\" download>Download the values (CSV)</a></p>";
  // With 1200 values, first is 700, so rows 700..1199 are shown: the last 500 in the stored order.
  const size_t first = values.size() > kMaxValuesShown ? values.size() - kMaxValuesShown : 0;
  if (first > 0) {
    html += "<p>" +
            HtmlEscape(FormatMessage(msg::kHistoryValuesCut, static_cast<int>(kMaxValuesShown),
                                     static_cast<int>(values.size()))) +
            "</p>";
  }
  html += "<table class=\"values\"><tr><th>Time</th><th>Tag</th><th>Value</th></tr>";
  for (size_t i = first; i < values.size(); ++i) {
    const HistoryValue& v = values[i];
    html += "<tr><td>" + HtmlEscape(FormatTimeStamp(v.time)) + "</td><td>" + EscapeAnyBytes(v.tag) +
            "</td><td" + (v.number ? " class=\"number\"" : "") + ">" + EscapeAnyBytes(v.text) +
            "</td></tr>";
  }
  return html + "</table>";
}

std::string RunsTable(const std::vector<HistoryRun>& runs, const std::string& base) {
  std::string html =
      "<h2>Runs</h2><table class=\"runs\"><tr><th>Time</th><th>Outcome</th><th>Stored</th></tr>";
  // Newest first: what the user came to see.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    std::string stored = "-";
    // A version of 0 means the run stored nothing, and the cell shows "-".
    if (run->version != 0) {
      stored = StrPrintf("<a href=\"%s/version/%lld\" download>%lld bytes</a>", base.c_str(),
                         static_cast<long long>(run->version), static_cast<long long>(run->size));
    }
    html += "<tr><td>" + HtmlEscape(FormatTimeStamp(run->time)) + "</td><td>" +
            EscapeAnyBytes(HistoryOutcomeText(*run)) + "</td><td>" + stored + "</td></tr>";
  }
  return html + "</table>";
}

std::string VersionOptions(const std::vector<HistoryVersion>& versions, std::int64_t chosen) {
  std::string html;
  // Options are listed in reverse of the stored order. Comparison likewise takes back() as the
  // newest.
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    html += StrPrintf("<option value=\"%lld\"%s>", static_cast<long long>(v->id),
                      v->id == chosen ? " selected" : "") +
            HtmlEscape(FormatTimeStamp(v->time)) +
            StrPrintf(" (%lld bytes)</option>", static_cast<long long>(v->size));
  }
  return html;
}

// The value and label are inserted unescaped, and every call passes literals.
std::string Choice(const char* value, const char* label, bool chosen) {
  return StrPrintf("<option value=\"%s\"%s>%s</option>", value, chosen ? " selected" : "", label);
}

class Pages {
 public:
  explicit Pages(PageContext& context) : context_(context) {}

  // The notification's name, or a 404 page and false.
  bool Find(const httplib::Request& req, httplib::Response& res, std::string* id,
            std::string* name) {
    *id = req.matches[1].str();
    AlertRecord record;
    std::string error;
    if (!LoadAlert(*context_.host, *id, &record, &error)) {
      // A failed load answers the request here, so callers only return.
      SendHtml(res, MessagePage("History", error, *context_.token, true), 404);
      return false;
    }
    *name = record.name;
    return true;
  }

  bool OpenDb(HistoryDb* db, std::string* error) {
    return db->Open(HistoryDbPath(context_.host->folders.data), HistoryDb::Mode::kRead, error);
  }

  void Page(const httplib::Request& req, httplib::Response& res) {
    std::string id, name, error;
    if (!Find(req, res, &id, &name)) return;
    const std::string title = FormatMessage(msg::kHistoryPageTitle, name.c_str());
    HistoryDb db;
    std::vector<HistoryRun> runs;
    std::vector<HistoryVersion> versions;
    std::vector<HistoryValue> values;
    if (!OpenDb(&db, &error) || !db.Runs(id, &runs, &error) ||
        !db.Versions(id, &versions, &error) || !db.Values(id, &values, &error)) {
      SendHtml(res,
               MessagePage(title, FormatMessage(msg::kHistoryCannotRead, error.c_str()),
                           *context_.token, true),
               500);
      return;
    }
    PageNotice notice;
    // The history recorder may be absent, and then no notice is given. A disabled recorder takes
    // precedence over its last failure.
    if (const auto& recorder = context_.host->history) {
      if (!recorder->enabled()) {
        notice = {Message(msg::kHistoryOff), false};
      } else if (const std::string failure = recorder->LastFailure(); !failure.empty()) {
        notice = {FormatMessage(msg::kHistoryNotRecording, failure.c_str()), true};
      }
    }
    const std::string base = "/alert/" + UrlSegment(id) + "/history";
    std::string body =
        "<p><a class=\"button\" href=\"/\">Back to the list</a> <a class=\"button\" "
        "href=\"/alert/" +
        UrlSegment(id) + "/properties\">Properties</a></p>";
    // Values alone do not count: without runs or versions, the page says nothing has been recorded
    // yet.
    if (runs.empty() && versions.empty()) {
      body += "<p>" + HtmlEscape(Message(msg::kHistoryNothingYet)) + "</p>";
      SendHtml(res, RenderPage(title, body, *context_.token, notice));
      return;
    }
    body += Plots(values);
    if (!versions.empty()) body += Comparison(req, id, base, db, versions);
    body += ValuesTable(values, base);
    body += RunsTable(runs, base);
    body += "<script src=\"/look/uplot.js\"></script><script src=\"/look/history.js\"></script>";
    // The uPlot stylesheet is placed at the start of the body.
    SendHtml(res, RenderPage(title, "<link rel=\"stylesheet\" href=\"/look/uplot.css\">" + body,
                             *context_.token, notice));
  }

  std::string Comparison(const httplib::Request& req, const std::string& id,
                         const std::string& base, HistoryDb& db,
                         const std::vector<HistoryVersion>& versions) {
    std::int64_t a = IntParam(req, "a"), b = IntParam(req, "b");
    auto known = [&](std::int64_t v) {
      for (const HistoryVersion& version : versions) {
        if (version.id == v) return true;
      }
      return false;
    };
    // An unknown or missing b becomes the last version. Then a becomes the one before it, or b
    // itself when only one version exists, which compares that version with itself. For example,
    // with ids [3,7,9] and no query, a=7 and b=9. The caller only gets here with a non-empty list.
    if (!known(b)) b = versions.back().id;
    if (!known(a)) a = versions.size() > 1 ? versions[versions.size() - 2].id : b;
    // get_param_value gives an empty string when the parameter is absent, so anything but "side"
    // or "strip" means inline view with markup kept.
    const bool side = req.get_param_value("view") == "side";
    const bool strip = req.get_param_value("markup") == "strip";
    std::string html =
        "<h2>Changes</h2><form method=\"get\" action=\"" + base +
        "\" class=\"compare\"><label>From <select name=\"a\">" + VersionOptions(versions, a) +
        "</select></label> <label>to <select name=\"b\">" + VersionOptions(versions, b) +
        "</select></label> <label>Show <select name=\"view\">" + Choice("inline", "inline", !side) +
        Choice("side", "side by side", side) +
        "</select></label> <label>Markup <select name=\"markup\">" +
        Choice("keep", "kept", !strip) + Choice("strip", "stripped", strip) +
        "</select></label> <button type=\"submit\">Compare</button></form>";
    std::int64_t size_a = 0, size_b = 0;
    for (const HistoryVersion& v : versions) {
      if (v.id == a) size_a = v.size;
      if (v.id == b) size_b = v.size;
    }
    // The sizes come from the version list, so an oversized version is refused before its data is
    // read. kMaxComparedBytes >> 20 gives 1 for the message's megabyte count.
    if (static_cast<size_t>(size_a) > kMaxComparedBytes ||
        static_cast<size_t>(size_b) > kMaxComparedBytes) {
      return html + "<p class=\"notice\">" +
             HtmlEscape(FormatMessage(msg::kHistoryTooLargeToCompare,
                                      static_cast<int>(kMaxComparedBytes >> 20))) +
             StrPrintf(
                 "</p><p><a href=\"%s/version/%lld\" download>From</a> <a "
                 "href=\"%s/version/%lld\" download>To</a></p>",
                 base.c_str(), static_cast<long long>(a), base.c_str(), static_cast<long long>(b));
    }
    std::string before, after, error;
    if (!db.VersionData(id, a, &before, &error) || !db.VersionData(id, b, &after, &error)) {
      return html + "<p class=\"error\">" +
             HtmlEscape(FormatMessage(msg::kHistoryCannotRead, error.c_str())) + "</p>";
    }
    // Both sides are stripped, so the diff never compares stripped text with markup.
    if (strip) {
      before = StripMarkup(before);
      after = StripMarkup(after);
    }
    const std::vector<DiffLine> lines = DiffByLines(before, after);
    return html + (side ? SideBySide(lines) : InlineDiff(lines));
  }

  void ValuesCsv(const httplib::Request& req, httplib::Response& res) {
    std::string id, name, error;
    if (!Find(req, res, &id, &name)) return;
    HistoryDb db;
    std::vector<HistoryValue> values;
    if (!OpenDb(&db, &error) || !db.Values(id, &values, &error)) {
      SendHtml(res,
               MessagePage("History", FormatMessage(msg::kHistoryCannotRead, error.c_str()),
                           *context_.token, true),
               500);
      return;
    }
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + DownloadName(name + " values", ".csv") + "\"");
    res.set_content(HistoryValuesCsv(values), "text/csv; charset=utf-8");
  }

  void Version(const httplib::Request& req, httplib::Response& res) {
    std::string id, name, error, data;
    if (!Find(req, res, &id, &name)) return;
    // The second route group holds the version number, and text that is not a number gives 0. Any
    // failure, including a database that cannot be opened, is answered as not found with 404.
    const std::int64_t version = std::strtoll(req.matches[2].str().c_str(), nullptr, 10);
    HistoryDb db;
    if (!OpenDb(&db, &error) || !db.VersionData(id, version, &data, &error)) {
      SendHtml(res, MessagePage("History", Message(msg::kUiNotFound), *context_.token, true), 404);
      return;
    }
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" +
                       DownloadName(name + " " + std::to_string(version), ".txt") + "\"");
    res.set_content(data, "application/octet-stream");
  }

 private:
  PageContext& context_;
};

}  // namespace

// Walks the bytes one sequence at a time. A bad byte consumes only itself, so decoding picks up
// again at the next byte. For example, "a" 01 "é" FF becomes a, a span \x01, é escaped, and a span
// \xFF.
std::string EscapeAnyBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = bytes[i];
    const size_t n = Utf8Length(bytes, i);
    // The control check only matches single bytes below 0x80, since lead bytes of longer sequences
    // are 0xC2 or above. Tab is let through.
    if (n == 0 || (c < 0x20 && c != '\t') || c == 0x7F) {
      out += StrPrintf("<span class=\"byte\">\\x%02X</span>", c);
      ++i;
      continue;
    }
    out += HtmlEscape(bytes.substr(i, n));
    i += n;
  }
  return out;
}

HistoryPages MakeHistoryPages(PageContext& context) {
  // A shared_ptr keeps the one Pages alive for as long as any of the three handler copies exists.
  // Pages holds `context` by reference.
  const auto pages = std::make_shared<Pages>(context);
  return {
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Page(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->ValuesCsv(req, res); },
      [pages](const httplib::Request& req, httplib::Response& res) { pages->Version(req, res); },
  };
}

}  // namespace vlm
