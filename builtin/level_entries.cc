// Entry points of the multi-level web reader. Its property dialog is a form
// of the web UI built on CheckLevelUrlDialog, so no ShowProperty or Wizard
// entries are exported.
#include <climits>
#include <new>
#include <string>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_memory.h"
#include "platform/messages.h"
#include "plugins/level_url_source.h"

namespace vlm::builtin {
namespace {

constexpr int kOutOfMemory = 106;

char* GiveText(const std::string& text, char** out) {
  *out = NewPluginText(text);
  return *out != nullptr ? nullptr : NewPluginError(Message(kOutOfMemory));
}

char* GetDataLevelUrl(const char* configuration, char** data, int* size) {
  *data = nullptr;
  *size = 0;
  try {
    std::string bytes, error;
    if (!GetLevelUrlData(configuration != nullptr ? configuration : "",
                         GetBuiltinContext()->http, &bytes, &error)) {
      return NewPluginError(error);
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return NewPluginError(Message(kOutOfMemory));
    *data = NewPluginText(bytes);
    if (*data == nullptr) return NewPluginError(Message(kOutOfMemory));
    *size = static_cast<int>(bytes.size());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return NewPluginError(Message(kOutOfMemory));
  }
}

char* DescriptionLevelUrl(char** text) {
  try {
    return GiveText(LevelUrlSourceDescription(), text);
  } catch (const std::bad_alloc&) {
    return NewPluginError(Message(kOutOfMemory));
  }
}

char* SpecificDescriptionLevelUrl(const char*, char** text) { return DescriptionLevelUrl(text); }

}  // namespace

std::vector<TableEntry> LevelEntries() {
  return {
      Export("GetDataLevelUrl", &GetDataLevelUrl),
      Export("DescriptionLevelUrl", &DescriptionLevelUrl),
      Export("SpecificDescriptionLevelUrl", &SpecificDescriptionLevelUrl),
  };
}

}  // namespace vlm::builtin
