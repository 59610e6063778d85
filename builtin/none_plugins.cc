/*
 * Implements the "none" entry points, each of which succeeds without doing any work, and
 * NoneEntries, which also puts the module-wide DeleteStr and LoadInformation into the table.
 * Descriptions come from the message table, and every configuration argument is ignored.
 */
#include "builtin/none_plugins.h"

#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "platform/messages.h"

namespace vlm::builtin {
namespace {
constexpr int kDoesNothing = 620;
constexpr int kDoesNothingSpecific = 621;
constexpr char kNoneConfiguration[] = "none";
}  // namespace

char* DescriptionNone(char** text) { return ReturnText(Message(kDoesNothing), text); }

char* SpecificDescriptionNone(const char*, char** text) {
  return ReturnText(Message(kDoesNothingSpecific), text);
}

// The property dialog and the wizard both hand back the fixed configuration "none", whatever they
// receive.
char* ShowPropertyNone(const char*, char** new_configuration) {
  return ReturnText(kNoneConfiguration, new_configuration);
}

char* WizardNone(char** configuration) { return ReturnText(kNoneConfiguration, configuration); }

// Success with no data: the outputs are null and 0, so the host gets nothing to give back through
// DeleteStr.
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

// Writes nothing to message.
char* SendNone(const char*, const char*, int, char**) { return nullptr; }

}  // namespace vlm::builtin

namespace vlm::builtin {

std::vector<TableEntry> NoneEntries() {
  return {
      Export<&DeleteStr>("DeleteStr"),
      Export<&LoadInformation>("LoadInformation"),
      Export<&DescriptionNone>("DescriptionNone"),
      Export<&SpecificDescriptionNone>("SpecificDescriptionNone"),
      Export<&ShowPropertyNone>("ShowPropertyNone"),
      Export<&WizardNone>("WizardNone"),
      Export<&GetDataNone>("GetDataNone"),
      Export<&FormatNone>("FormatNone"),
      Export<&SendNone>("SendNone"),
  };
}

}  // namespace vlm::builtin
