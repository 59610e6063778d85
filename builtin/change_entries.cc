// Entry points of the "what changed" formatter. It compares the data with
// the newest version the history keeps for the notification of the run
// under way (plugins/run_context.h); the history records a run after it
// ends, so that version is the one the previous run stored. Outside a run
// (a preview) there is no notification, hence no earlier version.
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "history/change_message.h"
#include "history/history_db.h"
#include "platform/timestamp.h"
#include "plugins/run_context.h"

namespace vlm::builtin {
namespace {

ChangeFacts FactsOfThisRun() {
  ChangeFacts facts;
  const RunContext* run = CurrentRun();
  facts.time = FormatTimeStamp(run != nullptr ? run->time : Now());
  if (run == nullptr) return facts;
  facts.name = run->name;
  facts.address = run->source;
  const auto context = GetBuiltinContext();
  if (!context->history) {
    facts.earlier = EarlierVersion::kHistoryOff;
    return facts;
  }
  HistoryDb db;
  std::string error;
  if (!db.Open(HistoryDbPath(context->data_folder), HistoryDb::Mode::kRead, &error)) {
    facts.earlier = EarlierVersion::kUnreadable;
    facts.reason = error;
    return facts;
  }
  error.clear();
  if (db.LastData(run->id, &facts.before, &error)) {
    facts.earlier = EarlierVersion::kFound;
  } else if (!error.empty()) {
    facts.earlier = EarlierVersion::kUnreadable;
    facts.reason = error;
  }
  return facts;
}

char* FormatChangeFormat(const char* configuration, const char* data, int size, char** message,
                         int* message_size) {
  *message = nullptr;
  *message_size = 0;
  std::string text = BuildChangeMessage(ReadChangeFormatConfig(EntryText(configuration)),
                                        FactsOfThisRun(), EntryData(data, size));
  // A text, as the other formatters hand theirs: with its zero byte.
  text.push_back('\0');
  return ReturnBytes(text, message, message_size);
}

char* DescriptionChangeFormat(char** text) { return Describe(&ChangeFormatDescription, text); }

char* SpecificDescriptionChangeFormat(const char* configuration, char** text) {
  return Describe(&ChangeFormatSpecificDescription, configuration, text);
}

}  // namespace

std::vector<TableEntry> ChangeEntries() {
  return {
      Export<&FormatChangeFormat>("FormatChangeFormat"),
      Export<&DescriptionChangeFormat>("DescriptionChangeFormat"),
      Export<&SpecificDescriptionChangeFormat>("SpecificDescriptionChangeFormat"),
  };
}

}  // namespace vlm::builtin
