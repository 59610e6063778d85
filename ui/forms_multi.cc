// The "Multiple Delivery" form: the list of delivery methods with their
// descriptions and schedule constraints, each method's settings and its
// "Delivery Schedule Constraints", Add and Remove Last. Every step is a
// submit of the surrounding sheet, so it works without scripts: the sheet
// reads the form back and shows the list as it is afterwards.
#include <string>

#include "delivery/multi_delivery.h"
#include "platform/messages.h"
#include "plugins/builtin_keys.h"
#include "plugins/plugin_registry.h"
#include "ui/form_fields.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/plugin_forms.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

constexpr size_t kMaxItemConfiguration = 49999;
constexpr const char* kDayLabels[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

std::string Name(const char* base, size_t item) { return base + std::to_string(item); }
std::string DayName(size_t item, int day) {
  return "multi_day_" + std::to_string(item) + "_" + std::to_string(day);
}

std::string CheckBox(const std::string& name, std::string_view label, bool checked) {
  return "<label class=\"check\" for=\"" + name + "\"><input type=\"checkbox\" id=\"" + name +
         "\" name=\"" + name + "\" value=\"1\"" + (checked ? " checked" : "") + "> " +
         HtmlEscape(label) + "</label>";
}

std::string TimeInput(const std::string& name, std::string_view label, int value) {
  return "<label for=\"" + name + "\">" + HtmlEscape(label) + "</label> <input type=\"time\" "
         "step=\"1\" id=\"" + name + "\" name=\"" + name + "\" value=\"" +
         HtmlEscape(TimeOfDayText(value)) + "\">";
}

// The constraints dialog of one item.
std::string ConstraintFields(size_t index, const MultiItem& item) {
  const bool windowed = item.start != 0 || item.end != 0;
  std::string out = "<fieldset class=\"multi-constraints\"><legend>Delivery Schedule "
                    "Constraints</legend><p>";
  out += CheckBox(Name("multi_windowed_", index), "Send the alert using this method only",
                  windowed);
  out += " " + TimeInput(Name("multi_start_", index), "between", item.start);
  out += " " + TimeInput(Name("multi_end_", index), "and", item.end == 0 && windowed
                                                               ? 235959 : item.end);
  out += "</p><p class=\"weekdays\">";
  for (int day = 0; day < 7; ++day) {
    out += CheckBox(DayName(index, day), kDayLabels[day], (item.days >> day & 1) != 0);
  }
  return out + "</p></fieldset>";
}

std::string RenderMulti(const std::string& configuration, const PluginFormContext& context) {
  const std::vector<MultiItem> items = ReadMultiConfig(configuration);
  PluginRegistry* plugins = context.host != nullptr ? context.host->plugins : nullptr;
  std::string out = "<div class=\"plugin-form multi-delivery\">";
  // Enter in a field submits the sheet as its own button would, not Add.
  out += "<button type=\"submit\" class=\"sr\" tabindex=\"-1\" aria-hidden=\"true\">"
         "Save</button>";
  out += HiddenField("multi_configuration", configuration);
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
      out += "<tr class=\"multi-item-edit\"><td></td><td colspan=\"2\"><details><summary>"
             "Change delivery method " + std::to_string(i + 1) + "</summary>";
      const std::string field = Name("multi_config_", i);
      out += "<label for=\"" + field + "\">Settings of this delivery method</label>"
             "<textarea id=\"" + field + "\" name=\"" + field + "\" rows=\"4\" cols=\"80\" "
             "spellcheck=\"false\">" + HtmlEscape(item.configuration) + "</textarea>";
      out += ConstraintFields(i, item);
      out += "</details></td></tr>";
    }
    out += "</tbody></table>";
  }
  out += "<div class=\"multi-add\"><label for=\"multi_add_key\">Available delivery methods"
         "</label> <select id=\"multi_add_key\" name=\"multi_add_key\">";
  if (plugins != nullptr) {
    for (const PluginChoice& choice : plugins->List(kSendPlugin)) {
      if (choice.record->key() == kSendMultiKey) continue;
      out += "<option value=\"" + HtmlEscape(choice.record->key()) + "\">" +
             HtmlEscape(choice.description) + "</option>";
    }
  }
  out += "</select> <button type=\"submit\" name=\"multi_step\" value=\"add\" formnovalidate>"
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
  std::vector<MultiItem> items = ReadMultiConfig(FieldValue(fields, "multi_configuration"));
  PluginRegistry* plugins = context.host != nullptr ? context.host->plugins : nullptr;
  auto refuse = [&](std::string text) {
    *configuration = WriteMultiConfig(items);
    *message = std::move(text);
    return false;
  };
  bool constraints_ok = true;
  int refusal = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    MultiItem& item = items[i];
    if (fields.count(Name("multi_config_", i)) != 0) {
      item.configuration = FieldValue(fields, Name("multi_config_", i));
      if (item.configuration.size() > kMaxItemConfiguration) {
        return refuse(Message(msg::kUiConfigurationTooLong));
      }
    }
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

  // Add and Remove Last change the list and show the form again (false
  // without a message), as the dialog stays open for more changes.
  const std::string step = FieldValue(fields, "multi_step");
  if (step == "add") {
    const std::string key = FieldValue(fields, "multi_add_key");
    if (!IsOffered(plugins, key)) return refuse(Message(msg::kPickSend));
    items.push_back({key, StartingConfiguration(*plugins, key), 0, 0, kEveryDay});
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
