/*
 * Runs the registry's install from a file and turns its success flag and result text into an
 * Outcome and the user's message.
 */
#include "usecases/plugin_cases.h"

namespace vlm {

Outcome InstallPlugin(const Workspace& ws, const std::string& path, std::string* told) {
  if (ws.plugins == nullptr) return Refused(Refusal::kCannotRead, "");
  std::string result;
  const bool ok = ws.plugins->InstallFromFile(path, true, &result);
  // A failure with no result text counts as an unreadable file, and `told` is left unchanged.
  if (!ok && result.empty()) return Refused(Refusal::kCannotRead, "");
  *told = InstallOutcome(ok, result);
  if (!ok) return Refused(Refusal::kFailed, *told, result);
  return {};
}

}  // namespace vlm
