// The pop-up sender. Send runs on an engine worker, but the pop-up belongs
// to the main window: it only hands configuration and message over to the
// main window's queue and returns at once.
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "delivery/popup_config.h"

namespace vlm::builtin {
namespace {

char* DescriptionSendPop(char** text) { return Describe(&PopupDescription, text); }

char* SpecificDescriptionSendPop(const char*, char** text) { return DescriptionSendPop(text); }

// Succeeds even when nothing can be shown (no main window): the alert is
// not worth a retry that could not show it either.
char* SendPop(const char* configuration, const char* data, int size, char**) {
  std::string_view message = EntryData(data, size);
  // Senders count the terminating zero; the message ends there.
  if (const size_t zero = message.find('\0'); zero != std::string_view::npos) {
    message = message.substr(0, zero);
  }
  if (const auto ui = GetBuiltinContext()->ui) {
    ui->PostPopAlert(std::string(EntryText(configuration)), std::string(message));
  }
  return nullptr;
}

}  // namespace

std::vector<TableEntry> PopupEntries() {
  return {
      Export<&DescriptionSendPop>("DescriptionSendPop"),
      Export<&SpecificDescriptionSendPop>("SpecificDescriptionSendPop"),
      Export<&SendPop>("SendPop"),
  };
}

}  // namespace vlm::builtin
