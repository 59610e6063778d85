// The main window's stylesheet and scripts (ui/look/*), built into the
// program so that they are found wherever the base folder lies. The list of
// files is kept in ui/CMakeLists.txt; the build turns each into bytes here.
#pragma once

#include <string_view>

namespace vlm {

struct LookFile {
  std::string_view name;  // as in /look/<name>
  std::string_view contents;
};

// The built-in file of that name; null when there is none (names are
// matched exactly, so no path leads out of the list).
const LookFile* FindLookFile(std::string_view name);

}  // namespace vlm
