// Choosing the plug-in of one slot of a notification and editing its
// configuration: the picker (the kind's prompt over a list of the loadable
// plug-ins with their descriptions) and the chosen plug-in's form, or the raw
// editor for plug-ins without one. The wizard shows the two on separate
// steps; the property sheets show them together.
#pragma once

#include <string>
#include <string_view>

#include "engine/alert_record.h"
#include "ui/plugin_forms.h"

namespace vlm {

// The picker's fields (radio buttons named "picked_plugin"), `chosen` preselected,
// else the first. A chosen key that is not installed is offered too, marked.
std::string PickerFields(PluginRegistry& plugins, int kind, std::string_view chosen);
// The posted "picked_plugin": false with 3109 when it is not a loadable plug-in of `kind`.
bool ReadPickedPlugin(PluginRegistry& plugins, int kind, const FormValues& form, std::string* key,
                      std::string* message);

// The configuration a newly chosen plug-in starts with: empty for plug-ins
// with a form; otherwise what a built-in plug-in's Wizard gives (the "none"
// plug-ins give "none"). External plug-ins are not asked: their Wizard may
// open a dialog nobody sees.
std::string StartingConfiguration(PluginRegistry& plugins, const std::string& key);

// Whether choosing the plug-in opens a form: a built-in one with settings,
// or an external one (the raw editor). Built-in plug-ins without settings
// have nothing to ask.
bool OpensForm(const std::string& key);

// The slot after `key` is picked in place of `from`: `from` itself when the
// plug-in stays, else the new plug-in's starting configuration. A sender
// switched to multiple delivery keeps the old sender as the list's first
// item (a sender that does nothing is not worth keeping).
PluginSlot SwitchedSlot(PluginRegistry& plugins, const PluginSlot& from, const std::string& key);

// The plug-in's form filled from the slot's configuration (the raw editor
// when it has none), under its title; a notice instead when the plug-in is
// not installed.
std::string PluginFormFields(const WebUiHost& host, std::string_view token, const PluginSlot& slot);
// Reads what PluginFormFields showed. An empty result keeps `old_configuration`,
// as a cancelled property dialog does. Refused, `configuration` holds what
// was typed, to be shown again with the message.
bool ReadPluginForm(const WebUiHost& host, std::string_view token, const std::string& key,
                    const FormValues& form, const std::string& old_configuration,
                    std::string* configuration, std::string* message);

// One line for a configured slot: the plug-in's specific description, else
// its description, else 3018 when it is not installed.
std::string DescribeSlot(PluginRegistry& plugins, const PluginSlot& slot);

// The picker and the form of `shown` together, with a "Use this plug-in"
// button (action=choose) that shows another plug-in's form without saving.
std::string SlotEditorFields(const WebUiHost& host, std::string_view token, int kind,
                             const PluginSlot& shown);
enum class SlotRead {
  kRead,      // `*slot` holds the edited slot
  kSwitched,  // another plug-in was picked: show `*slot` (its starting configuration)
  kRefused,   // `message` says why; `*slot` is what to show again
};
// Reads SlotEditorFields. Picking back the slot's `original` plug-in brings
// its configuration back.
SlotRead ReadSlotEditor(const WebUiHost& host, std::string_view token, int kind,
                        const FormValues& form, const PluginSlot& original, PluginSlot* slot,
                        std::string* message);

// The first value of a posted field; empty when it is missing.
std::string FormValue(const FormValues& form, const std::string& name);

}  // namespace vlm
