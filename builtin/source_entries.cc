// The entry points of the web-page and file information sources. The
// property dialogs are not here: the web UI builds its forms on
// CheckUrlDialog and CheckFileDialog.
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "plugins/file_source.h"
#include "plugins/url_source.h"

namespace vlm::builtin {
namespace {

constexpr int kFileTooLarge = 2700;  // "The file %s is too large to gather ..."

char* DescriptionUrl(char** text) { return Describe(&UrlSourceDescription, text); }

char* SpecificDescriptionUrl(const char* configuration, char** text) {
  return Describe(&UrlSourceSpecificDescription, configuration, text);
}

char* GetDataUrl(const char* configuration, char** data, int* size) {
  *data = nullptr;
  *size = 0;
  // Held for the whole exchange: start-up may replace the context meanwhile.
  const std::shared_ptr<const BuiltinContext> context = GetBuiltinContext();
  std::string body;
  std::string error;
  if (!GetUrlData(EntryText(configuration), context->http, &body, &error)) {
    return NewPluginError(error);
  }
  // The body is bounded near 2 MB, well inside the contract's int size.
  return ReturnBytes(body, data, size);
}

char* DescriptionFile(char** text) { return Describe(&FileSourceDescription, text); }

char* SpecificDescriptionFile(const char* configuration, char** text) {
  return Describe(&FileSourceSpecificDescription, configuration, text);
}

char* GetDataFile(const char* configuration, char** data, int* size) {
  *data = nullptr;
  *size = 0;
  ProcessStarter& starter = ContextProcesses();
  std::string bytes;
  std::string error;
  if (!GetFileData(EntryText(configuration), starter, &bytes, &error)) return NewPluginError(error);
  // The contract's size is a signed 32-bit count: a larger file would reach
  // the host with a negative or wrapped size, so it is refused instead.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    const std::string path = ReadFileSourceConfig(EntryText(configuration)).path;
    return NewPluginError(FormatMessage(kFileTooLarge, path.c_str()));
  }
  return ReturnBytes(bytes, data, size);
}

// Also the message-file formatter's clean-up: its configuration is the same.
int CleanupGetFile(const char* configuration) {
  CleanupFileSource(EntryText(configuration));
  return 0;
}

}  // namespace

std::vector<TableEntry> SourceEntries() {
  return {
      Export<&DescriptionUrl>("DescriptionUrl"),
      Export<&SpecificDescriptionUrl>("SpecificDescriptionUrl"),
      Export<&GetDataUrl>("GetDataUrl"),
      Export<&DescriptionFile>("DescriptionFile"),
      Export<&SpecificDescriptionFile>("SpecificDescriptionFile"),
      Export<&GetDataFile>("GetDataFile"),
      Export<&CleanupGetFile>("CleanupGetFile"),
  };
}

}  // namespace vlm::builtin
