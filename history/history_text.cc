/*
 * Turns stored runs and values into text: each run becomes one tab-separated line whose outcome is
 * forced onto a single line, and each value becomes a CSV row whose tag and text fields are quoted
 * only when they need it.
 */
#include "history/history_text.h"

#include <string_view>

#include "platform/text.h"
#include "platform/timestamp.h"

namespace vlm {
namespace {

std::string CsvField(std::string_view field) {
  // A field with no comma, quote or line break passes as it is; otherwise each quote is doubled
  // and the whole is wrapped, so a"b becomes "a""b".
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string HistoryOutcomeText(const HistoryRun& run) {
  switch (run.outcome) {
    case RunOutcome::kSent: return "sent";
    case RunOutcome::kNotSent: return "not sent";
    case RunOutcome::kFailed: break;
  }
  // kFailed leaves the switch so that its reason can be added.
  return run.reason.empty() ? "failed" : "failed: " + run.reason;
}

std::string HistoryRunLines(const std::vector<HistoryRun>& runs) {
  std::string out;
  for (const HistoryRun& run : runs) {
    std::string outcome = HistoryOutcomeText(run);
    for (char& c : outcome) {
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    out += FormatTimeStamp(run.time) + "\t" + outcome + "\t" +
           (run.size < 0 ? std::string("-") : std::to_string(run.size)) + "\n";
  }
  return out;
}

std::string HistoryValuesCsv(const std::vector<HistoryValue>& values) {
  std::string out = "time,tag,value\n";
  for (const HistoryValue& value : values) {
    out +=
        FormatTimeStamp(value.time) + "," + CsvField(value.tag) + "," + CsvField(value.text) + "\n";
  }
  return out;
}

}  // namespace vlm
