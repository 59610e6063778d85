// Variables and scripts of imported notification texts: the $(velmorant_*)
// variables, and script_include elements that write helper files which are
// deleted with the notification.
//
// An imported text is not trusted. Its script includes only ever create
// files in a folder of the notification's own, "<temp>/includes/<id>", never
// replace a file they did not make, and never reach the program, its assets,
// plugin.xml, the settings or the data folder. What a notification made is
// recorded in that folder (beside the stored formats, which stay as they
// are), and deleting the notification removes only files recorded there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace vlm {

struct ImportFolders {
  std::string base;
  std::string temp;
};

// The folder of the files notification `id` made; empty for an id that is
// not a plain folder name.
std::string MadeFilesFolder(std::string_view temp, std::string_view id);
// The file in that folder that records what the notification made.
std::string MadeFilesRecord(std::string_view temp, std::string_view id);

// The name a script include's file takes in the notification's own folder:
// a path under the temporary or base folder (as the variables give it) keeps
// its part below that folder; a relative path stays as written ("\" counts
// as a separator). Empty when the path is absolute elsewhere, climbs with
// "..", has empty or "." parts, or names the folder's record.
std::string MadeFileName(std::string_view file, const ImportFolders& folders);

// Creates `name` (a MadeFileName) in the folder of notification `id` and
// records it there. Refused, with a reason, when a link would lead out of
// the folder or the file exists and was not made by this notification.
// `path` gets the full path.
bool WriteMadeFile(Disk& disk, const std::string& temp, std::string_view id,
                   const std::string& name, std::string_view contents, std::string* path,
                   std::string* error);

// The files recorded as made by notification `id`, as full paths.
std::vector<std::string> MadeFiles(Disk& disk, const std::string& temp, std::string_view id);

// Removes the files of `list` ("path|path|", as script_delete keeps it) that
// notification `id` made; a path it did not make is left alone. The record
// and the folder go once nothing made is left.
void RemoveMadeFiles(Disk& disk, const std::string& temp, std::string_view id,
                     std::string_view list);
// Removes everything notification `id` made (an import that failed).
void RemoveAllMadeFiles(Disk& disk, const std::string& temp, std::string_view id);

// Expands the text of an import before it is parsed. `id` is the id the
// notification will have: its script includes write into its own folder,
// and a script include that cannot is dropped as if its file could not be
// opened. The result is cut to the stored-file limit.
std::string ExpandImportText(std::string_view text, const ImportFolders& folders,
                             std::string_view id, Disk& disk);

}  // namespace vlm
