/*
 * Turns entry-point results and failures into memory handed to the host: texts and byte buffers
 * are copied with NewPluginText, and every failure becomes an error text that is never null.
 */
#include "builtin/entry_helpers.h"

#include <climits>
#include <exception>
#include <new>

#include "platform/messages.h"

namespace vlm::builtin {
namespace {

char* OutOfMemoryError() { return NewPluginError(Message(msg::kOutOfMemory)); }

}  // namespace

char* ReturnText(std::string_view text, char** out) {
  *out = NewPluginText(text);
  return *out != nullptr ? nullptr : OutOfMemoryError();
}

char* ReturnBytes(std::string_view bytes, char** data, int* size) {
  *data = nullptr;
  *size = 0;
  // The outputs are already null and 0 here, so empty input is success with no buffer, and each
  // failure below leaves them cleared.
  if (bytes.empty()) return nullptr;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return OutOfMemoryError();
  *data = NewPluginText(bytes);
  if (*data == nullptr) return OutOfMemoryError();
  *size = static_cast<int>(bytes.size());
  return nullptr;
}

char* Describe(std::string (*describe)(), char** text) { return ReturnText(describe(), text); }

char* Describe(std::string (*describe)(std::string_view), const char* configuration, char** text) {
  return ReturnText(describe(EntryText(configuration)), text);
}

char* CurrentExceptionError() noexcept {
  try {
    // Rethrowing the exception being handled lets the catch clauses below pick its kind.
    throw;
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError();
  } catch (const std::exception& e) {
    // Formatting needs memory of its own; without it, the error is 106.
    try {
      return NewPluginError(FormatMessage(msg::kEntryFailed, e.what()));
    } catch (...) {
      return OutOfMemoryError();
    }
  } catch (...) {
    return NewPluginError(Message(msg::kEntryFailedUnknown));
  }
}

}  // namespace vlm::builtin
