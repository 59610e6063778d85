// Importing a notification: from the bytes of an uploaded or downloaded
// file (the main window) or from a file named on the command line. Both
// save with the same rules: a text that does not load, or whose stored form
// would not load whole, is refused, and a refused save leaves none of the
// helper files its scripts wrote.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "usecases/import_summary.h"
#include "usecases/workspace.h"

namespace vlm {

// The text of an uploaded notification file: plain as exported, or
// enciphered as downloaded.
std::string UploadedAlertText(std::string_view bytes);

// What importing `text` would give, worked out without writing anything:
// the record and the files its script includes would write. Refused, like
// the import itself, when the stored file would not load whole.
struct ImportPreview {
  AlertRecord record;
  std::vector<std::pair<std::string, std::string>> written_files;  // path, contents
};
Outcome PreviewImport(const Workspace& ws, std::string_view text, ImportPreview* preview);

// Imports for real: parses (quietly: wizards are asked before), saves into
// the data folder and schedules. `id`, when given, is the id a preview of
// the same text had, so that the helper files land where the preview said.
// kMalformed (message 2002), kCannotSave (message 3009).
Outcome ImportAlertText(const Workspace& ws, std::string_view text, AlertRecord* saved,
                        std::string_view id = {});

// Imports the file at `path` as the command line does. Unless quiet, the
// loader's messages go to the store's show_message, and a file that carries
// a configuration wizard is not imported: kNeedsWindow (message 3505) with
// its text in `wizard_text`, for the main window to ask. kCannotRead with
// the disk's reason, kMalformed, kCannotSave with the save's reason.
Outcome ImportAlertFile(const Workspace& ws, const std::string& path, bool quiet,
                        AlertRecord* saved, std::string* wizard_text);

// What an imported notification will do and the helper files its import
// wrote, as the import summary shows them.
AlertSummary SummarizeImported(const Workspace& ws, const AlertRecord& record);

}  // namespace vlm
