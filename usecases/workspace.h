// What the use cases work on, and what they answer. The command line, the
// main window and any later caller hand in the same pieces, so that every
// one of them follows the same rules.
#pragma once

#include <functional>
#include <string>

#include "engine/alert_file.h"
#include "engine/engine.h"
#include "plugins/plugin_registry.h"
#include "settings/settings_store.h"

namespace vlm {

// The owner keeps every piece alive while a use case runs. Without an
// engine nothing is queued (a one-shot command); without plug-ins they are
// neither asked to clean up nor to describe themselves.
struct Workspace {
  Folders folders;  // data, log, base and temp
  AlertStore store;
  PluginRegistry* plugins = nullptr;
  Engine* engine = nullptr;
  // Told each deleted notification's id once its files are gone, for what
  // is kept of it elsewhere (its run history); may be unset.
  std::function<void(const std::string& id)> deleted = nullptr;
};

// Why a use case refused or failed.
enum class Refusal {
  kNone,
  kNoSuchAlert,  // not an id, or no notification loads under it
  kTooLarge,     // the text would be larger than an alert file may be
  kMalformed,    // the text does not load as a notification
  kCannotRead,   // a file named by the caller cannot be read
  kCannotSave,   // the data folder refused the notification
  kCannotWrite,  // a file named by the caller cannot be written
  kDisabled,     // a run that must be forced
  kNeedsWindow,  // an import whose wizard only the main window can ask
  kNotRun,       // the engine gave no result
  kFailed,       // any other refusal; `reason` says it
};

// `reason` is the numbered message the user is told; `detail` the
// underlying reason (file system, parser), empty when there is none. Callers
// with their own wording use the refusal and the detail.
struct Outcome {
  Refusal refusal = Refusal::kNone;
  std::string reason;
  std::string detail;
  bool ok() const { return refusal == Refusal::kNone; }
};

inline Outcome Refused(Refusal refusal, std::string reason, std::string detail = {}) {
  return {refusal, std::move(reason), std::move(detail)};
}

}  // namespace vlm
