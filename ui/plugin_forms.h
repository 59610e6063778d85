// The form of each built-in plug-in: its fields filled from a configuration
// string, and the posted fields read back into one with the plug-in's own
// dialog checks. The creation wizard and the property sheets show these
// inside their own <form>; external plug-ins get the raw editor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/schedule_form.h"  // FormValues
#include "ui/ui_host.h"

namespace vlm {

struct PluginFormContext {
  const WebUiHost* host = nullptr;
  std::string_view token;
};

struct PluginForm {
  const char* key = "";    // the plug-in's UniqueId
  const char* title = "";  // the dialog's title
  // The fields (already escaped, no <form> element) filled from `configuration`.
  std::string (*render)(const std::string& configuration,
                        const PluginFormContext& context) = nullptr;
  // Reads the posted fields; false with the dialog's message when refused.
  // Refused, `configuration` holds what was typed (unchecked), so that the
  // form can be shown again with it instead of the stored one. False with
  // an empty message: a step inside the form (such as adding an item) that
  // shows it again with `configuration`.
  bool (*read)(const FormValues& fields, const PluginFormContext& context,
               std::string* configuration, std::string* message) = nullptr;
};

// The form of a built-in plug-in; null for external plug-ins and those
// without settings.
const PluginForm* FindPluginForm(std::string_view key);

// The raw configuration editor, for plug-ins without a form of their own.
std::string RawConfigurationFields(const std::string& configuration);
bool ReadRawConfiguration(const FormValues& fields, std::string* configuration,
                          std::string* message);

// The forms, by area (one file each).
std::vector<PluginForm> SourceForms();
std::vector<PluginForm> FormatForms();
std::vector<PluginForm> SendForms();
std::vector<PluginForm> TestForms();
std::vector<PluginForm> PopupForms();
std::vector<PluginForm> MultiDeliveryForms();
std::vector<PluginForm> PushForms();  // forms_push.cc: phone push, chat, addresses

}  // namespace vlm
