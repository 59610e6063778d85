// Entry points of the multi-level web reader. Its property dialog is a form
// of the web UI built on CheckLevelUrlDialog, so no ShowProperty or Wizard
// entries are exported.
#include <string>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "plugins/level_url_source.h"

namespace vlm::builtin {
namespace {

char* GetDataLevelUrl(const char* configuration, char** data, int* size) {
  *data = nullptr;
  *size = 0;
  std::string bytes, error;
  if (!GetLevelUrlData(EntryText(configuration), GetBuiltinContext()->http, &bytes, &error)) {
    return NewPluginError(error);
  }
  return ReturnBytes(bytes, data, size);
}

char* DescriptionLevelUrl(char** text) { return Describe(&LevelUrlSourceDescription, text); }

char* SpecificDescriptionLevelUrl(const char*, char** text) { return DescriptionLevelUrl(text); }

}  // namespace

std::vector<TableEntry> LevelEntries() {
  return {
      Export<&GetDataLevelUrl>("GetDataLevelUrl"),
      Export<&DescriptionLevelUrl>("DescriptionLevelUrl"),
      Export<&SpecificDescriptionLevelUrl>("SpecificDescriptionLevelUrl"),
  };
}

}  // namespace vlm::builtin
