// The pieces of the built-in table: each area of built-in plug-ins lists its
// own entry points in its own file, and the table joins them.
#pragma once

#include <vector>

#include "builtin/entry_helpers.h"

namespace vlm::builtin {

struct TableEntry {
  const char* name;
  void* function;
};

// `Entry` exported under `name`, behind the guard: what the host calls is
// Guarded<Entry>::Call, so no exception of the entry point reaches it.
template <auto Entry>
TableEntry Export(const char* name) {
  return TableEntry{name, reinterpret_cast<void*>(&Guarded<Entry>::Call)};
}

// Each returns the entry points of one area (an empty list until it arrives).
std::vector<TableEntry> NoneEntries();    // none_plugins.cc
std::vector<TableEntry> SourceEntries();  // source_entries.cc: web page, file
std::vector<TableEntry> LevelEntries();   // level_entries.cc: multi-level web reader
std::vector<TableEntry> FormatEntries();  // format_entries.cc: formatters
std::vector<TableEntry> TestEntries();    // test_entries.cc: OR, regular expression, run
std::vector<TableEntry> SendEntries();    // send_entries.cc: run, open, open web, post
std::vector<TableEntry> MailEntries();    // mail_entries.cc: e-mail, SMS
std::vector<TableEntry> PopupEntries();   // popup_entries.cc: pop-up
std::vector<TableEntry> MultiEntries();   // multi_entries.cc: multiple delivery
std::vector<TableEntry> PushEntries();    // push_entries.cc: phone push, chat, addresses
std::vector<TableEntry> ChangeEntries();  // change_entries.cc: what changed

}  // namespace vlm::builtin
