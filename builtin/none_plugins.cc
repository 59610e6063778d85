#include "builtin/none_plugins.h"

#include "builtin/builtin_parts.h"
#include "builtin/entry_memory.h"
#include "platform/messages.h"

namespace vlm::builtin {
namespace {
constexpr int kDoesNothing = 620;
constexpr int kDoesNothingSpecific = 621;
constexpr char kNoneConfiguration[] = "none";
}  // namespace

char* DescriptionNone(char** text) {
  *text = NewPluginText(Message(kDoesNothing));
  return nullptr;
}

char* SpecificDescriptionNone(const char*, char** text) {
  *text = NewPluginText(Message(kDoesNothingSpecific));
  return nullptr;
}

char* ShowPropertyNone(const char*, char** new_configuration) {
  *new_configuration = NewPluginText(kNoneConfiguration);
  return nullptr;
}

char* WizardNone(char** configuration) {
  *configuration = NewPluginText(kNoneConfiguration);
  return nullptr;
}

char* GetDataNone(const char*, char** data, int* size) {
  *data = nullptr;
  *size = 0;
  return nullptr;
}

char* FormatNone(const char*, const char*, int, char** message, int* message_size) {
  *message = nullptr;
  *message_size = 0;
  return nullptr;
}

char* SendNone(const char*, const char*, int, char**) { return nullptr; }

}  // namespace vlm::builtin

namespace vlm::builtin {

std::vector<TableEntry> NoneEntries() {
  return {
      Export("DeleteStr", &DeleteStr),
      Export("LoadInformation", &LoadInformation),
      Export("DescriptionNone", &DescriptionNone),
      Export("SpecificDescriptionNone", &SpecificDescriptionNone),
      Export("ShowPropertyNone", &ShowPropertyNone),
      Export("WizardNone", &WizardNone),
      Export("GetDataNone", &GetDataNone),
      Export("FormatNone", &FormatNone),
      Export("SendNone", &SendNone),
  };
}

}  // namespace vlm::builtin
