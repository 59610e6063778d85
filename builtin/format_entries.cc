// Entry points of the built-in formatters: message builder, message file,
// advanced formatting and XSL formatting. Their property dialogs are forms
// of the web UI built on the checks in content/formatters.h and
// plugins/file_source.h, so no ShowProperty or Wizard entries are exported.
#include <climits>
#include <new>
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_memory.h"
#include "content/formatters.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "plugins/file_source.h"

namespace vlm::builtin {
namespace {

constexpr int kOutOfMemory = 106;

// Hands the message bytes to the host; no buffer for an empty message.
char* GiveMessage(const std::string& bytes, char** message, int* message_size) {
  *message = nullptr;
  *message_size = 0;
  if (bytes.empty()) return nullptr;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return NewPluginError(Message(kOutOfMemory));
  *message = NewPluginText(bytes);
  if (*message == nullptr) return NewPluginError(Message(kOutOfMemory));
  *message_size = static_cast<int>(bytes.size());
  return nullptr;
}

char* GiveText(const std::string& text, char** out) {
  *out = NewPluginText(text);
  return *out != nullptr ? nullptr : NewPluginError(Message(kOutOfMemory));
}

// Nothing may escape an entry point; running out of memory is a failure.
template <typename Body>
char* Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NewPluginError(Message(kOutOfMemory));
  }
}

using Formatter = bool (*)(std::string_view, std::string_view, std::string*, std::string*);

char* RunFormatter(Formatter formatter, const char* configuration, const char* data, int size,
                   char** message, int* message_size) {
  *message = nullptr;
  *message_size = 0;
  return Guarded([&]() -> char* {
    std::string bytes, error;
    if (!formatter(EntryText(configuration), EntryData(data, size), &bytes, &error)) {
      return NewPluginError(error);
    }
    return GiveMessage(bytes, message, message_size);
  });
}

// ---- Message builder.

char* FormatMsgBld(const char* configuration, const char* data, int size, char** message,
                   int* message_size) {
  *message = nullptr;
  *message_size = 0;
  return Guarded([&] {
    return GiveMessage(FormatWithMessageBuilder(EntryText(configuration), EntryData(data, size)), message,
                       message_size);
  });
}

char* DescriptionMsgBld(char** text) {
  return Guarded([&] { return GiveText(MessageBuilderDescription(), text); });
}

char* SpecificDescriptionMsgBld(const char* configuration, char** text) {
  return Guarded([&] {
    return GiveText(MessageBuilderSpecificDescription(EntryText(configuration)), text);
  });
}

// ---- Message file: the file source's read; the file's bytes as they are.

char* FormatMsgFile(const char* configuration, const char*, int, char** message,
                    int* message_size) {
  *message = nullptr;
  *message_size = 0;
  return Guarded([&]() -> char* {
    const auto context = GetBuiltinContext();
    ProcessStarter& starter =
        context->processes != nullptr ? *context->processes : RealProcessStarter();
    std::string bytes, error;
    if (!GetFileData(EntryText(configuration), starter, &bytes, &error)) return NewPluginError(error);
    return GiveMessage(bytes, message, message_size);
  });
}

char* DescriptionMsgFile(char** text) {
  return Guarded([&] { return GiveText(MessageFileDescription(), text); });
}

char* SpecificDescriptionMsgFile(const char* configuration, char** text) {
  return Guarded([&] {
    return GiveText(MessageFileSpecificDescription(EntryText(configuration)), text);
  });
}

// ---- Advanced formatting.

char* FormatAdvFormat(const char* configuration, const char* data, int size, char** message,
                      int* message_size) {
  return RunFormatter(&FormatAdvanced, configuration, data, size, message, message_size);
}

char* DescriptionAdvFormat(char** text) {
  return Guarded([&] { return GiveText(AdvancedFormatDescription(), text); });
}

char* SpecificDescriptionAdvFormat(const char*, char** text) { return DescriptionAdvFormat(text); }

// ---- XSL formatting.

char* FormatXSLFormat(const char* configuration, const char* data, int size, char** message,
                      int* message_size) {
  return RunFormatter(&FormatXsl, configuration, data, size, message, message_size);
}

char* DescriptionXSLFormat(char** text) {
  return Guarded([&] { return GiveText(XslFormatDescription(), text); });
}

char* SpecificDescriptionXSLFormat(const char*, char** text) { return DescriptionXSLFormat(text); }

}  // namespace

std::vector<TableEntry> FormatEntries() {
  return {
      Export("FormatMsgBld", &FormatMsgBld),
      Export("DescriptionMsgBld", &DescriptionMsgBld),
      Export("SpecificDescriptionMsgBld", &SpecificDescriptionMsgBld),
      Export("FormatMsgFile", &FormatMsgFile),
      Export("DescriptionMsgFile", &DescriptionMsgFile),
      Export("SpecificDescriptionMsgFile", &SpecificDescriptionMsgFile),
      Export("FormatAdvFormat", &FormatAdvFormat),
      Export("DescriptionAdvFormat", &DescriptionAdvFormat),
      Export("SpecificDescriptionAdvFormat", &SpecificDescriptionAdvFormat),
      Export("FormatXSLFormat", &FormatXSLFormat),
      Export("DescriptionXSLFormat", &DescriptionXSLFormat),
      Export("SpecificDescriptionXSLFormat", &SpecificDescriptionXSLFormat),
  };
}

}  // namespace vlm::builtin
