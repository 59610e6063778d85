// The run history as text, the same for the command line and the main
// window's downloads: one tab-separated line per run, and the picked
// values as CSV.
#pragma once

#include <string>
#include <vector>

#include "history/history_db.h"

namespace vlm {

// "sent", "not sent", "failed" (with ": <reason>" when there is one).
std::string HistoryOutcomeText(const HistoryRun& run);

// "MM/DD/YYYY HH:MM:SS<TAB>outcome<TAB>size or -\n" per run, oldest first;
// tabs and line breaks inside a reason become spaces.
std::string HistoryRunLines(const std::vector<HistoryRun>& runs);

// "time,tag,value" and one row per value (RFC 4180 quoting where a field
// holds a comma, a quote or a line break); rows end with a line feed.
std::string HistoryValuesCsv(const std::vector<HistoryValue>& values);

}  // namespace vlm
