// Variables and scripts of imported notification texts: the $(velmorant_*)
// variables, and script_include elements that write helper files which are
// deleted with the notification.
#pragma once

#include <string>
#include <string_view>

#include "platform/disk.h"

namespace vlm {

struct ImportFolders {
  std::string base;
  std::string temp;
};

// Expands the text of an import before it is parsed. A script file may only
// be written inside the base or the temporary folder; any other target is
// dropped as if it could not be opened. The result is cut to the stored-file
// limit.
std::string ExpandImportText(std::string_view text, const ImportFolders& folders, Disk& disk);

// Whether `path` (absolute, after expansion) names a file inside one of the
// folders once links and ".." are resolved.
bool IsInsideFolders(const std::string& path, const ImportFolders& folders, Disk& disk);

}  // namespace vlm
