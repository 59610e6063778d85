// The multiple-delivery sender. Its dialogs are the main window's forms, so
// no ShowProperty or Wizard entries are exported.
#include <string>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "delivery/multi_delivery.h"
#include "plugins/plugin_registry.h"

namespace vlm::builtin {
namespace {

char* DescriptionSendMulti(char** text) { return Describe(&SendMultiDescription, text); }

char* SpecificDescriptionSendMulti(const char*, char** text) { return DescriptionSendMulti(text); }

// The items reach their senders through the registry start-up put into the
// context, exactly as the engine reaches a notification's sender.
char* SendMulti(const char* configuration, const char* data, int size, char** message) {
  const auto context = GetBuiltinContext();
  std::string summary;
  if (!vlm::SendMulti(EntryText(configuration), EntryData(data, size), context->plugins,
                      &summary)) {
    return NewPluginError(summary);
  }
  *message = NewPluginText(summary);
  return nullptr;
}

int CleanupSendMulti(const char* configuration) {
  // Cleanup is not a pipeline operation; only the real registry offers it.
  auto* registry = dynamic_cast<PluginRegistry*>(GetBuiltinContext()->plugins);
  if (registry == nullptr) return 0;
  CleanupMulti(EntryText(configuration),
               [registry](const std::string& key, const std::string& item_configuration) {
                 if (const auto record = registry->Find(key)) record->Cleanup(item_configuration);
               });
  return 0;
}

}  // namespace

std::vector<TableEntry> MultiEntries() {
  return {
      Export<&DescriptionSendMulti>("DescriptionSendMulti"),
      Export<&SpecificDescriptionSendMulti>("SpecificDescriptionSendMulti"),
      Export<&SendMulti>("SendMulti"),
      Export<&CleanupSendMulti>("CleanupSendMulti"),
  };
}

}  // namespace vlm::builtin
