// Entry points of the built-in formatters: message builder, message file,
// advanced formatting and XSL formatting. Their property dialogs are forms
// of the web UI built on the checks in content/formatters.h and
// plugins/file_source.h, so no ShowProperty or Wizard entries are exported.
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "content/formatters.h"
#include "plugins/file_source.h"

namespace vlm::builtin {
namespace {

using Formatter = bool (*)(std::string_view, std::string_view, std::string*, std::string*);

// The message bytes go to the host as ReturnBytes hands them: no buffer for
// an empty message.
char* RunFormatter(Formatter formatter, const char* configuration, const char* data, int size,
                   char** message, int* message_size) {
  *message = nullptr;
  *message_size = 0;
  std::string bytes, error;
  if (!formatter(EntryText(configuration), EntryData(data, size), &bytes, &error)) {
    return NewPluginError(error);
  }
  return ReturnBytes(bytes, message, message_size);
}

// ---- Message builder.

char* FormatMsgBld(const char* configuration, const char* data, int size, char** message,
                   int* message_size) {
  return ReturnBytes(FormatWithMessageBuilder(EntryText(configuration), EntryData(data, size)),
                     message, message_size);
}

char* DescriptionMsgBld(char** text) { return Describe(&MessageBuilderDescription, text); }

char* SpecificDescriptionMsgBld(const char* configuration, char** text) {
  return Describe(&MessageBuilderSpecificDescription, configuration, text);
}

// ---- Message file: the file source's read; the file's bytes as they are.

char* FormatMsgFile(const char* configuration, const char*, int, char** message,
                    int* message_size) {
  *message = nullptr;
  *message_size = 0;
  std::string bytes, error;
  if (!GetFileData(EntryText(configuration), ContextProcesses(), &bytes, &error)) {
    return NewPluginError(error);
  }
  return ReturnBytes(bytes, message, message_size);
}

char* DescriptionMsgFile(char** text) { return Describe(&MessageFileDescription, text); }

char* SpecificDescriptionMsgFile(const char* configuration, char** text) {
  return Describe(&MessageFileSpecificDescription, configuration, text);
}

// ---- Advanced formatting.

char* FormatAdvFormat(const char* configuration, const char* data, int size, char** message,
                      int* message_size) {
  return RunFormatter(&FormatAdvanced, configuration, data, size, message, message_size);
}

char* DescriptionAdvFormat(char** text) { return Describe(&AdvancedFormatDescription, text); }

char* SpecificDescriptionAdvFormat(const char*, char** text) { return DescriptionAdvFormat(text); }

// ---- XSL formatting.

char* FormatXSLFormat(const char* configuration, const char* data, int size, char** message,
                      int* message_size) {
  return RunFormatter(&FormatXsl, configuration, data, size, message, message_size);
}

char* DescriptionXSLFormat(char** text) { return Describe(&XslFormatDescription, text); }

char* SpecificDescriptionXSLFormat(const char*, char** text) { return DescriptionXSLFormat(text); }

}  // namespace

std::vector<TableEntry> FormatEntries() {
  return {
      Export<&FormatMsgBld>("FormatMsgBld"),
      Export<&DescriptionMsgBld>("DescriptionMsgBld"),
      Export<&SpecificDescriptionMsgBld>("SpecificDescriptionMsgBld"),
      Export<&FormatMsgFile>("FormatMsgFile"),
      Export<&DescriptionMsgFile>("DescriptionMsgFile"),
      Export<&SpecificDescriptionMsgFile>("SpecificDescriptionMsgFile"),
      Export<&FormatAdvFormat>("FormatAdvFormat"),
      Export<&DescriptionAdvFormat>("DescriptionAdvFormat"),
      Export<&SpecificDescriptionAdvFormat>("SpecificDescriptionAdvFormat"),
      Export<&FormatXSLFormat>("FormatXSLFormat"),
      Export<&DescriptionXSLFormat>("DescriptionXSLFormat"),
      Export<&SpecificDescriptionXSLFormat>("SpecificDescriptionXSLFormat"),
  };
}

}  // namespace vlm::builtin
