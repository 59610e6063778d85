/*
 * Exposes the program-run, open and HTTP-post senders as built-in plug-in entries. Each entry
 * unwraps the contract's C strings with EntryText and EntryData, hands them to the matching vlm::
 * routine together with process or HTTP services taken from the built-in context, and turns that
 * routine's boolean result into the contract's return value. The run sender also has a clean-up
 * entry that reads the same configuration text. SendEntries gathers every entry into the export
 * table under its contract name.
 */
#include <string>
#include <string_view>

#include "builtin/builtin_context.h"
#include "builtin/builtin_parts.h"
#include "builtin/entry_helpers.h"
#include "delivery/run_open_post.h"

namespace vlm::builtin {
namespace {

// A delivery's outcome in the contract's terms: the message is logged in
// either case, the error says it failed.
char* Outcome(bool sent, const std::string& message, const std::string& error, char** out) {
  // When the message is empty, *out is left as the caller set it.
  if (!message.empty()) *out = NewPluginText(message);
  // A null return is the contract's success; a non-null return carries the error text.
  return sent ? nullptr : NewPluginError(error);
}

// The general description takes no configuration, while the specific one below is built from the
// configuration text.
char* DescriptionSendRun(char** text) { return Describe(&SendRunDescription, text); }
char* SpecificDescriptionSendRun(const char* configuration, char** text) {
  return Describe(&RunSpecificDescription, configuration, text);
}

// Inside this namespace the bare name SendRun means this entry, so the delivery routine has to be
// called as vlm::SendRun.
char* SendRun(const char* configuration, const char* data, int size, char** message) {
  std::string out, error;
  const bool sent = vlm::SendRun(EntryText(configuration), EntryData(data, size),
                                 ContextProcesses(), &out, &error);
  return Outcome(sent, out, error, message);
}

// Always returns 0, whatever CleanupRun does; the configuration text alone selects what is cleaned
// up.
int CleanupSendRun(const char* configuration) {
  CleanupRun(EntryText(configuration));
  return 0;
}

char* DescriptionSendOpen(char** text) { return Describe(&SendOpenDescription, text); }
char* SpecificDescriptionSendOpen(const char* configuration, char** text) {
  return Describe(&OpenSpecificDescription, configuration, text);
}
// The web-page sender has its own general description but shares OpenSpecificDescription and the
// SendOpen entry with the file sender.
char* DescriptionSendOpenWeb(char** text) { return Describe(&SendOpenWebDescription, text); }
char* SpecificDescriptionSendOpenWeb(const char* configuration, char** text) {
  return Describe(&OpenSpecificDescription, configuration, text);
}

// Shared by the file and the web-page sender.
char* SendOpen(const char* configuration, const char*, int, char**) {
  // The data and size are ignored and nothing is written to the message output: what to open comes
  // from the configuration alone.
  std::string error;
  if (vlm::SendOpen(EntryText(configuration), ContextProcesses(), kOpenWait, &error))
    return nullptr;
  return NewPluginError(error);
}

char* DescriptionSendPost(char** text) { return Describe(&SendPostDescription, text); }
char* SpecificDescriptionSendPost(const char* configuration, char** text) {
  return Describe(&SendPostSpecificDescription, configuration, text);
}

char* SendPost(const char* configuration, const char* data, int size, char** message) {
  // One fetch of the context supplies both the HTTP client and the log_data setting for the post.
  const auto context = GetBuiltinContext();
  std::string out, error;
  const bool sent = vlm::SendPost(EntryText(configuration), EntryData(data, size), context->http,
                                  context->log_data, &out, &error);
  return Outcome(sent, out, error, message);
}

}  // namespace

// The host looks up these exported names. SendOpen appears only once, even though two description
// pairs belong to it.
std::vector<TableEntry> SendEntries() {
  return {
      Export<&DescriptionSendRun>("DescriptionSendRun"),
      Export<&SpecificDescriptionSendRun>("SpecificDescriptionSendRun"),
      Export<&SendRun>("SendRun"),
      Export<&CleanupSendRun>("CleanupSendRun"),
      Export<&DescriptionSendOpen>("DescriptionSendOpen"),
      Export<&SpecificDescriptionSendOpen>("SpecificDescriptionSendOpen"),
      Export<&DescriptionSendOpenWeb>("DescriptionSendOpenWeb"),
      Export<&SpecificDescriptionSendOpenWeb>("SpecificDescriptionSendOpenWeb"),
      Export<&SendOpen>("SendOpen"),
      Export<&DescriptionSendPost>("DescriptionSendPost"),
      Export<&SpecificDescriptionSendPost>("SpecificDescriptionSendPost"),
      Export<&SendPost>("SendPost"),
  };
}

}  // namespace vlm::builtin
