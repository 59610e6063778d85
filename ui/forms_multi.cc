// The "Multiple Delivery" form: the list of delivery methods with their
// descriptions and schedule constraints, each method's "Delivery Schedule
// Constraints", Add, Change and Remove Last. Add and Change open the chosen
// plug-in's own form in place of the list (the raw editor for external
// plug-ins), with OK and Cancel. Every step is a submit of the surrounding
// sheet, so it works without scripts: the sheet reads the form back and
// shows the list (or the open item) as it is afterwards.
#include <string>
#include <string_view>

#include "delivery/multi_delivery.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "plugins/plugin_registry.h"
#include "ui/form_fields.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/plugin_forms.h"
#include "ui/push_forms.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

constexpr const char* kDayLabels[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

std::string Name(const char* base, size_t item) { return base + std::to_string(item); }
std::string DayName(size_t item, int day) {
  return "multi_day_" + std::to_string(item) + "_" + std::to_string(day);
}

// What the form shows: the list, and while Add or Change has an item's
// form open, that item and where it goes (its index; the list's size for a
// new one). Shown as a configuration that starts with kEditing, the index
// and then the item ahead of the list; it is only ever handed back by a step
// or a refusal, never stored.
struct MultiView {
  std::vector<MultiItem> items;
  bool editing = false;
  size_t index = 0;
  MultiItem item;
};
constexpr std::string_view kEditing = "<multi_editing>";
constexpr std::string_view kEditingEnd = "</multi_editing>";

std::string WriteView(const MultiView& view) {
  if (!view.editing) return WriteMultiConfig(view.items);
  std::vector<MultiItem> all{view.item};
  all.insert(all.end(), view.items.begin(), view.items.end());
  return std::string(kEditing) + std::to_string(view.index) + std::string(kEditingEnd) +
         WriteMultiConfig(all);
}

MultiView ReadView(std::string_view text) {
  MultiView view;
  const size_t end = text.find(kEditingEnd);
  if (text.substr(0, kEditing.size()) == kEditing && end != std::string_view::npos) {
    std::vector<MultiItem> all = ReadMultiConfig(text.substr(end));
    if (!all.empty()) {
      view.editing = true;
      view.item = std::move(all.front());
      view.items.assign(all.begin() + 1, all.end());
      const int index = ReadInt(text.substr(kEditing.size(), end - kEditing.size()));
      view.index = std::min(static_cast<size_t>(std::max(index, 0)), view.items.size());
      return view;
    }
  }
  view.items = ReadMultiConfig(text);
  return view;
}

// The open item's form: the plug-in's own one, under a line that says which
// item it is, with OK and Cancel.
std::string RenderItemForm(const MultiView& view, const PluginFormContext& context) {
  std::string out = "<div class=\"plugin-form multi-delivery\">";
  out += HiddenField("multi_configuration", SealItemSecrets(WriteMultiConfig(view.items)));
  out += HiddenField("multi_editing", std::to_string(view.index));
  out += HiddenField("multi_editing_key", view.item.key);
  const std::string number = std::to_string(view.index + 1);
  out += "<p class=\"multi-editing\">" +
         HtmlEscape(view.index < view.items.size() ? "Change delivery method " + number
                                                   : "New delivery method " + number) +
         "</p>";
  if (context.host != nullptr) {
    out += PluginFormFields(*context.host, context.token, {view.item.key, view.item.configuration});
  }
  out +=
      "<div class=\"buttons left\"><button type=\"submit\" name=\"multi_step\" "
      "value=\"item_ok\">OK</button> <button type=\"submit\" name=\"multi_step\" "
      "value=\"item_cancel\" formnovalidate>Cancel</button></div>";
  return out + "</div>";
}

std::string CheckBox(const std::string& name, std::string_view label, bool checked) {
  return "<label class=\"check\" for=\"" + name + "\"><input type=\"checkbox\" id=\"" + name +
         "\" name=\"" + name + "\" value=\"1\"" + (checked ? " checked" : "") + "> " +
         HtmlEscape(label) + "</label>";
}

std::string TimeInput(const std::string& name, std::string_view label, int value) {
  return "<label for=\"" + name + "\">" + HtmlEscape(label) +
         "</label> <input type=\"time\" "
         "step=\"1\" id=\"" +
         name + "\" name=\"" + name + "\" value=\"" + HtmlEscape(TimeOfDayText(value)) + "\">";
}

// The constraints dialog of one item.
std::string ConstraintFields(size_t index, const MultiItem& item) {
  const bool windowed = item.start != 0 || item.end != 0;
  std::string out =
      "<fieldset class=\"multi-constraints\"><legend>Delivery Schedule "
      "Constraints</legend><p>";
  out +=
      CheckBox(Name("multi_windowed_", index), "Send the alert using this method only", windowed);
  out += " " + TimeInput(Name("multi_start_", index), "between", item.start);
  out += " " +
         TimeInput(Name("multi_end_", index), "and", item.end == 0 && windowed ? 235959 : item.end);
  out += "</p><p class=\"weekdays\">";
  for (int day = 0; day < 7; ++day) {
    out += CheckBox(DayName(index, day), kDayLabels[day], (item.days >> day & 1) != 0);
  }
  return out + "</p></fieldset>";
}

std::string RenderMulti(const std::string& configuration, const PluginFormContext& context) {
  const MultiView view = ReadView(configuration);
  if (view.editing) return RenderItemForm(view, context);
  const std::vector<MultiItem>& items = view.items;
  PluginRegistry* plugins = context.host != nullptr ? context.host->plugins : nullptr;
  std::string out = "<div class=\"plugin-form multi-delivery\">";
  // Enter in a field submits the sheet as its own button would, not Add.
  out +=
      "<button type=\"submit\" class=\"sr\" tabindex=\"-1\" aria-hidden=\"true\">"
      "Save</button>";
  out += HiddenField("multi_configuration", SealItemSecrets(WriteMultiConfig(items)));
  if (items.empty()) {
    out += "<p class=\"hint\">" + HtmlEscape(Message(kMultiListEmpty)) + "</p>";
  } else {
    out += "<table class=\"list multi-items\"><thead><tr><th>#</th><th>" +
           HtmlEscape(Message(kMultiDescriptionsColumn)) + "</th><th>" +
           HtmlEscape(Message(kMultiConstraintsColumn)) + "</th></tr></thead><tbody>";
    for (size_t i = 0; i < items.size(); ++i) {
      const MultiItem& item = items[i];
      const std::string description =
          plugins != nullptr ? DescribeSlot(*plugins, {item.key, item.configuration}) : item.key;
      out += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + HtmlEscape(description) +
             "</td><td>" + HtmlEscape(ConstraintText(item)) + "</td></tr>";
      out +=
          "<tr class=\"multi-item-edit\"><td></td><td colspan=\"2\"><details><summary>"
          "Change delivery method " +
          std::to_string(i + 1) + "</summary>";
      if (OpensForm(item.key)) {
        out += "<p><button type=\"submit\" name=\"multi_change\" value=\"" + std::to_string(i) +
               "\" formnovalidate>Change settings of delivery method " + std::to_string(i + 1) +
               "</button></p>";
      }
      out += ConstraintFields(i, item);
      out += "</details></td></tr>";
    }
    out += "</tbody></table>";
  }
  out +=
      "<div class=\"multi-add\"><label for=\"multi_add_key\">Available delivery methods"
      "</label> <select id=\"multi_add_key\" name=\"multi_add_key\">";
  if (plugins != nullptr) {
    for (const PluginChoice& choice : plugins->List(kSendPlugin)) {
      if (choice.record->key() == kSendMultiKey) continue;
      out += "<option value=\"" + HtmlEscape(choice.record->key()) + "\">" +
             HtmlEscape(choice.description) + "</option>";
    }
  }
  out +=
      "</select> <button type=\"submit\" name=\"multi_step\" value=\"add\" formnovalidate>"
      "Add</button></div>";
  if (!items.empty()) {
    out += "<div class=\"multi-remove\">" +
           CheckBox("multi_remove_sure", Message(kMultiRemoveQuestion), false) +
           " <button type=\"submit\" name=\"multi_step\" value=\"remove_last\" formnovalidate>"
           "Remove Last</button></div>";
  }
  return out + "</div>";
}

bool IsOffered(PluginRegistry* plugins, const std::string& key) {
  if (plugins == nullptr || key == kSendMultiKey) return false;
  for (const PluginChoice& choice : plugins->List(kSendPlugin)) {
    if (choice.record->key() == key) return true;
  }
  return false;
}

bool ReadMulti(const FormValues& fields, const PluginFormContext& context,
               std::string* configuration, std::string* message) {
  std::vector<MultiItem> items =
      ReadMultiConfig(UnsealItemSecrets(FieldValue(fields, "multi_configuration")));
  PluginRegistry* plugins = context.host != nullptr ? context.host->plugins : nullptr;
  auto refuse = [&](std::string text) {
    *configuration = WriteMultiConfig(items);
    *message = std::move(text);
    return false;
  };
  auto open = [&](size_t index, MultiItem item) {
    *configuration = WriteView({items, true, index, std::move(item)});
    message->clear();
    return false;
  };
  const std::string step = FieldValue(fields, "multi_step");

  // An item's own form was open: Cancel drops it; OK, or the sheet's own
  // button, takes it into the list when the plug-in's form accepts it.
  if (fields.count("multi_editing") != 0) {
    const size_t index =
        std::min(static_cast<size_t>(std::max(ReadInt(FieldValue(fields, "multi_editing")), 0)),
                 items.size());
    const std::string key = FieldValue(fields, "multi_editing_key");
    if (!IsOffered(plugins, key)) return refuse(Message(msg::kPickSend));
    if (step == "item_cancel") return refuse("");
    MultiItem item = index < items.size() ? items[index] : MultiItem{key, "", 0, 0, kEveryDay};
    const std::string old = item.key == key ? item.configuration : std::string();
    item.key = key;
    if (!ReadPluginForm(*context.host, context.token, key, fields, old, &item.configuration,
                        message)) {
      *configuration = WriteView({items, true, index, std::move(item)});
      return false;
    }
    if (index < items.size()) {
      items[index] = std::move(item);
    } else {
      items.push_back(std::move(item));
    }
    if (step == "item_ok") return refuse("");
  }

  bool constraints_ok = true;
  int refusal = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    MultiItem& item = items[i];
    if (fields.count(Name("multi_start_", i)) == 0) continue;  // not shown
    const bool windowed = FieldChecked(fields, Name("multi_windowed_", i));
    int start = 0, end = 0, days = 0;
    for (int day = 0; day < 7; ++day) {
      if (FieldChecked(fields, DayName(i, day))) days |= 1 << day;
    }
    if (windowed && (!ParseTimeOfDay(FieldValue(fields, Name("multi_start_", i)), &start) ||
                     !ParseTimeOfDay(FieldValue(fields, Name("multi_end_", i)), &end))) {
      refusal = kMultiStartAfterEnd;
      constraints_ok = false;
      continue;
    }
    const int check = CheckConstraints(windowed, start, end, days);
    if (check != 0) {
      if (constraints_ok) refusal = check;
      constraints_ok = false;
      continue;
    }
    item.start = windowed ? start : 0;
    item.end = windowed ? end : 0;
    item.days = days;
  }
  if (!constraints_ok) return refuse(Message(refusal));

  // Add, Change and Remove Last change the list or open an item's form and
  // show the form again (false without a message), as the dialog stays open
  // for more changes. A plug-in without settings is added at once.
  if (step == "add") {
    const std::string key = FieldValue(fields, "multi_add_key");
    if (!IsOffered(plugins, key)) return refuse(Message(msg::kPickSend));
    MultiItem item{key, StartingConfiguration(*plugins, key), 0, 0, kEveryDay};
    if (OpensForm(key)) return open(items.size(), std::move(item));
    items.push_back(std::move(item));
    return refuse("");
  }
  if (fields.count("multi_change") != 0) {
    const int index = ReadInt(FieldValue(fields, "multi_change"));
    if (index >= 0 && static_cast<size_t>(index) < items.size()) {
      return open(static_cast<size_t>(index), items[static_cast<size_t>(index)]);
    }
    return refuse("");
  }
  if (step == "remove_last" && !items.empty()) {
    if (!FieldChecked(fields, "multi_remove_sure")) return refuse(Message(kMultiRemoveQuestion));
    items.pop_back();
    return refuse("");
  }
  if (items.empty()) return refuse(Message(kMultiListEmpty));
  *configuration = WriteMultiConfig(items);
  return true;
}

}  // namespace

std::vector<PluginForm> MultiDeliveryForms() {
  return {PluginForm{kSendMultiKey, "Multiple Delivery", &RenderMulti, &ReadMulti}};
}

}  // namespace vlm
