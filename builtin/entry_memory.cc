#include "builtin/entry_memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/messages.h"

namespace vlm::builtin {
namespace {
// Returned when an error text cannot be allocated; it lives in the string
// table, so DeleteStr leaves it alone.
char* OutOfMemoryText() { return const_cast<char*>(Message(msg::kOutOfMemory)); }
}  // namespace

char* NewPluginText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

char* NewPluginError(std::string_view text) {
  char* copy = NewPluginText(text);
  return copy != nullptr ? copy : OutOfMemoryText();
}

int DeleteStr(char* pointer) {
  if (pointer != OutOfMemoryText()) std::free(pointer);
  return 0;
}

int LoadInformation() { return 0; }

std::string_view EntryText(const char* text) { return text != nullptr ? text : ""; }

std::string_view EntryData(const char* data, int size) {
  return data != nullptr && size > 0 ? std::string_view(data, static_cast<size_t>(size))
                                     : std::string_view();
}

}  // namespace vlm::builtin
