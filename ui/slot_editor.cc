/*
 * Builds and reads the plug-in picker and the chosen plug-in's form for one slot. SlotEditorFields
 * renders the picker and the form of the shown plug-in, and records that plug-in in a hidden
 * field. ReadSlotEditor compares the posted pick with that field to decide between switching
 * plug-ins, through SwitchedSlot and StartingConfiguration, and reading the form through
 * ReadPluginForm. Plug-ins with a registered form use its render and read functions; the others
 * use the raw configuration editor. A key counts as built-in when it appears as a UniqueId element
 * in the built-in list.
 */
#include "ui/slot_editor.h"

#include "builtin/builtin_table.h"
#include "delivery/multi_delivery.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "ui/html.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

// Matches the whole key between the tags, so a key that is only a prefix of a built-in UniqueId
// does not count.
bool IsBuiltinKey(const std::string& key) {
  return BuiltinList().find("<UniqueId>" + key + "</UniqueId>") != std::string::npos;
}

// One counter runs over the missing entry and the choices, so ids stay unique and each label's for
// attribute points at its own radio.
std::string RadioId(size_t index) { return "picked-plugin-" + std::to_string(index); }

}  // namespace

std::string FormValue(const FormValues& form, const std::string& name) {
  const auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

std::string PickerFields(PluginRegistry& plugins, int kind, std::string_view chosen) {
  const std::vector<PluginChoice> choices = plugins.List(kind);
  std::string out =
      "<fieldset class=\"picker\"><legend>" + HtmlEscape(PickerPrompt(kind)) + "</legend>";
  // A chosen key that is not among the listed choices is shown first, checked, with the
  // missing-plug-in text.
  bool found = false;
  for (const PluginChoice& choice : choices) found = found || choice.record->key() == chosen;
  size_t index = 0;
  if (!found && !chosen.empty()) {
    out += "<label class=\"pick missing\" for=\"" + RadioId(index) +
           "\"><input type=\"radio\" name=\"picked_plugin\" id=\"" + RadioId(index) +
           "\" value=\"" + HtmlEscape(chosen) + "\" checked> " +
           HtmlEscape(FormatMessage(msg::kUiPluginMissing, std::string(chosen).c_str())) +
           "</label>";
    ++index;
  }
  if (choices.empty()) {
    out += "<p class=\"empty\">" + HtmlEscape(Message(msg::kUiNoPluginsOfKind)) + "</p>";
  }
  for (const PluginChoice& choice : choices) {
    // When the chosen key is listed, only it is checked; otherwise the radio at index 0 is. For
    // example, with chosen empty and choices A and B, A is checked. With chosen X not installed, X
    // takes index 0, so no listed choice is checked.
    const bool on = found ? choice.record->key() == chosen : index == 0;
    out += "<label class=\"pick\" for=\"" + RadioId(index) + "\"><input type=\"radio\" " +
           "name=\"picked_plugin\" id=\"" + RadioId(index) + "\" value=\"" +
           HtmlEscape(choice.record->key()) + "\"" + (on ? " checked" : "") + "> " +
           HtmlEscape(choice.description) + "</label>";
    ++index;
  }
  return out + "</fieldset>";
}

bool ReadPickedPlugin(PluginRegistry& plugins, int kind, const FormValues& form, std::string* key,
                      std::string* message) {
  const std::string picked = FormValue(form, "picked_plugin");
  // An empty pick skips the lookup. A key that is not found, including the marked missing entry,
  // and a plug-in of another kind are both refused, and `key` is left unchanged.
  const std::shared_ptr<PluginRecord> record = picked.empty() ? nullptr : plugins.Find(picked);
  if (record == nullptr || record->kind() != kind) {
    *message = Message(msg::kUiPickPlugin);
    return false;
  }
  *key = picked;
  return true;
}

std::string StartingConfiguration(PluginRegistry& plugins, const std::string& key) {
  // Uses the same test as OpensForm, so any plug-in that opens a form always starts with an empty
  // configuration. A failed Wizard also gives an empty one, and its error is dropped.
  if (FindPluginForm(key) != nullptr || !IsBuiltinKey(key)) return "";
  const std::shared_ptr<PluginRecord> record = plugins.Find(key);
  std::string configuration;
  std::string error;
  if (record == nullptr || !record->Wizard(&configuration, &error)) return "";
  return configuration;
}

bool OpensForm(const std::string& key) {
  return FindPluginForm(key) != nullptr || !IsBuiltinKey(key);
}

PluginSlot SwitchedSlot(PluginRegistry& plugins, const PluginSlot& from, const std::string& key) {
  if (key == from.key) return from;
  const std::shared_ptr<PluginRecord> old = from.key.empty() ? nullptr : plugins.Find(from.key);
  // A key that cannot be found but is not empty is treated as a sender, so its configuration can
  // still be carried into the multiple delivery list. An empty key is never treated as a sender.
  const bool old_sender = old == nullptr ? !from.key.empty() : old->kind() == kSendPlugin;
  if (key == kSendMultiKey && old_sender && from.key != kNoneSenderKey) {
    // The multiple delivery configuration gets one item holding the old key and configuration.
    // Switching from multiple delivery to itself returns `from` earlier and never reaches this
    // line.
    return {key, WriteMultiConfig({{from.key, from.configuration, 0, 0, kEveryDay}})};
  }
  return {key, StartingConfiguration(plugins, key)};
}

std::string PluginFormFields(const WebUiHost& host, std::string_view token,
                             const PluginSlot& slot) {
  // A registry that is absent and a key that is not found both give the same notice, and nothing
  // is rendered.
  if (host.plugins == nullptr || host.plugins->Find(slot.key) == nullptr) {
    return "<p class=\"notice error\">" +
           HtmlEscape(FormatMessage(msg::kUiPluginMissing, slot.key.c_str())) + "</p>";
  }
  const PluginForm* form = FindPluginForm(slot.key);
  const PluginFormContext context{&host, token};
  std::string out = "<fieldset class=\"plugin-form\"><legend>" +
                    HtmlEscape(form != nullptr ? form->title : "Settings") + "</legend>";
  out += form != nullptr && form->render != nullptr ? form->render(slot.configuration, context)
                                                    : RawConfigurationFields(slot.configuration);
  return out + "</fieldset>";
}

bool ReadPluginForm(const WebUiHost& host, std::string_view token, const std::string& key,
                    const FormValues& form, const std::string& old_configuration,
                    std::string* configuration, std::string* message) {
  const PluginForm* plugin_form = FindPluginForm(key);
  const PluginFormContext context{&host, token};
  std::string read;
  // The plug-in's own read function fills `read` and `message` when it has one; otherwise the raw
  // configuration reader does.
  const bool ok = plugin_form != nullptr && plugin_form->read != nullptr
                      ? plugin_form->read(form, context, &read, message)
                      : ReadRawConfiguration(form, &read, message);
  // Refused, the form hands back what was typed, so it is shown again.
  *configuration = read.empty() ? old_configuration : std::move(read);
  return ok;
}

std::string DescribeSlot(PluginRegistry& plugins, const PluginSlot& slot) {
  const std::shared_ptr<PluginRecord> record = plugins.Find(slot.key);
  if (record == nullptr) return FormatMessage(msg::kUiPluginMissing, slot.key.c_str());
  std::string text;
  std::string error;
  // The specific description is used only when the call succeeds and gives text.
  if (record->SpecificDescription(slot.configuration, &text, &error) && !text.empty()) return text;
  // The failed or empty call may have left text behind, so it is cleared before the general
  // description is asked for. That call's result is ignored, and the key is the last fallback.
  text.clear();
  record->Description(&text, &error);
  return text.empty() ? slot.key : text;
}

std::string SlotEditorFields(const WebUiHost& host, std::string_view token, int kind,
                             const PluginSlot& shown) {
  std::string out = PickerFields(*host.plugins, kind, shown.key);
  out +=
      "<div class=\"buttons left\"><button type=\"submit\" name=\"action\" value=\"choose\" "
      "formnovalidate>Use this plug-in</button></div>";
  // Records which plug-in's form this page rendered, so that ReadSlotEditor can tell a new pick
  // apart from an edit of the shown form.
  out += "<input type=\"hidden\" name=\"picked_shown\" value=\"" + HtmlEscape(shown.key) + "\">";
  // With no plug-in shown yet, only the picker is rendered.
  if (!shown.key.empty()) out += PluginFormFields(host, token, shown);
  return out;
}

SlotRead ReadSlotEditor(const WebUiHost& host, std::string_view token, int kind,
                        const FormValues& form, const PluginSlot& original, PluginSlot* slot,
                        std::string* message) {
  const std::string shown = FormValue(form, "picked_shown");
  std::string picked;
  if (!ReadPickedPlugin(*host.plugins, kind, form, &picked, message)) {
    *slot = original;
    return SlotRead::kRefused;
  }
  if (picked != shown || FormValue(form, "action") == "choose") {
    *slot = SwitchedSlot(*host.plugins, original, picked);
    return SlotRead::kSwitched;
  }
  // The old configuration applies only when the shown form is the original plug-in's. For example,
  // with original A and shown B after a switch, an empty read leaves B with an empty configuration
  // rather than A's.
  const std::string old = shown == original.key ? original.configuration : std::string();
  std::string configuration;
  if (!ReadPluginForm(host, token, shown, form, old, &configuration, message)) {
    // Show what was typed again.
    slot->key = shown;
    slot->configuration = std::move(configuration);
    return SlotRead::kRefused;
  }
  slot->key = shown;
  slot->configuration = std::move(configuration);
  return SlotRead::kRead;
}

}  // namespace vlm
