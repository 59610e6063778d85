// What the engine's workers hand to the main window. Workers never touch the
// user interface; the main window implements this with its own message
// queue, so every call returns at once.
#pragma once

#include <string>

namespace vlm {

class UiMessageSink {
 public:
  virtual ~UiMessageSink() = default;
  // An expired notification whose schedule says delete: the main window
  // deletes it and takes it off its list.
  virtual void PostAlertDeleted(const std::string& id) = 0;
  // Shows a pop-up alert. `configuration` is the pop-up sender's
  // configuration text; one without configuration keys (such as the caption
  // of a failure notice) gives the default settings.
  virtual void PostPopAlert(const std::string& configuration, const std::string& message) = 0;
};

}  // namespace vlm
