// The forms of the test plug-ins: the OR list, the regular-expression test
// and the run test.
//
// The OR list shows one row per test, each editable and with a box to
// remove it, and two empty rows to add tests; the rows are checked in order
// as the dialog checks a test being added. Plug-in tests in the list keep
// the plug-in's key and take its configuration as typed text.
#include <memory>
#include <string>
#include <vector>

#include "content/conditions.h"
#include "delivery/run_open_post.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "plugins/builtin_keys.h"
#include "ui/html.h"
#include "ui/plugin_form_parts.h"

namespace vlm {
namespace {

// The blank rows after the existing tests, so one save can add at most two tests.
constexpr int kNewRows = 2;
// A new row's select value is this prefix followed by the plug-in key; ReadRow strips it by its
// length less the terminating zero.
constexpr char kPluginChoice[] = "plugin:";  // a new row's choice of a test plug-in

// The built-in tests offered in the selects. This table also limits what ReadRow accepts: a posted
// numeric type that is neither listed here nor kConditionPlugin drops the row.
const std::pair<int, const char*> kTypeNames[] = {
    {kConditionKeyword, "Contains the keyword"},
    {kConditionAnyKeyword, "Contains any of the keywords"},
    {kConditionChanged, "Changed since the last run"},
    {kConditionEqual, "Is equal to"},
    {kConditionNotEqual, "Is different from"},
    {kConditionGreater, "Is a number bigger than"},
    {kConditionLess, "Is a number less than"},
    {kConditionIncreased, "Increased by at least"},
    {kConditionDecreased, "Decreased by at least"},
};

// Shown only on the first new row.
constexpr char kTagHint[] =
    "Leave empty to use all of the data; or an XML tag name (price), two markers separated by "
    "a comma (<b>,</b>), or a formatting configuration.";

// For example, Row(3, "tag") gives "or_tag_3". Rendering and reading must number rows the same
// way, because ReadOr stops at the first number with no type field.
std::string Row(int number, const char* field) {
  return "or_" + std::string(field) + "_" + std::to_string(number);
}

std::string ValueLabel(std::int32_t type) {
  const int prompt = ConditionValuePromptId(type);
  // Without a prompt id, the changed-since-last-run test gets "(not used)" and every other test a
  // plain "Value".
  if (prompt == 0) return type == kConditionChanged ? "Value (not used)" : "Value";
  std::string label = Message(prompt);
  while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
  return label;
}

SelectOptions BuiltinTypeOptions() {
  SelectOptions options;
  // The option value is the type number as decimal text, which ReadRow turns back with ReadInt.
  for (const auto& [type, name] : kTypeNames) options.emplace_back(std::to_string(type), name);
  return options;
}

PluginRegistry* Plugins(const PluginFormContext& context) {
  // Null without a host; callers then fall back to the given descriptions and offer no plug-in
  // choices in new rows.
  return context.host != nullptr ? context.host->plugins : nullptr;
}

// The plug-in's description of a configured use; `fallback` when it has none.
std::string DescribePluginTest(const PluginFormContext& context, const std::string& key,
                               const std::string& configuration, const std::string& fallback) {
  PluginRegistry* plugins = Plugins(context);
  if (plugins == nullptr) return fallback;
  const std::shared_ptr<PluginRecord> record = plugins->Find(key);
  std::string text, error;
  // Falls back when the plug-in is missing, when its description call fails, or when it returns
  // empty text.
  if (record == nullptr || !record->SpecificDescription(configuration, &text, &error) ||
      text.empty()) {
    return fallback;
  }
  return text;
}

std::string ExistingRow(int number, const Condition& c, const PluginFormContext& context) {
  std::string out = "<fieldset class=\"condition\"><legend>" +
                    HtmlEscape(ConditionSummaryRow(number, c)) + "</legend>";
  // For a plug-in row the type is hidden and the key (kept in tag) and description are carried
  // unchanged; only the configuration can be edited.
  if (c.type == kConditionPlugin) {
    out += HiddenField(Row(number, "type"), std::to_string(kConditionPlugin)) +
           KeptField(Row(number, "tag"), c.tag) +
           KeptField(Row(number, "description"), c.description);
    PluginRegistry* plugins = Plugins(context);
    // Only a registry that lacks the key locks the value; without a host the configuration stays
    // editable.
    if (plugins != nullptr && plugins->Find(c.tag) == nullptr) {
      // Nothing can check a new configuration: it is kept as it is.
      out += "<p class=\"hint\">" + HtmlEscape(Message(kConditionPluginUnavailable)) + "</p>" +
             KeptField(Row(number, "value"), c.value);
    } else {
      out += TextOrAreaField(Row(number, "value"), "Configuration", c.value);
    }
  } else {
    // A built-in row may be switched to another built-in test but not to a plug-in.
    out += SelectField(Row(number, "type"), "Test", BuiltinTypeOptions(), std::to_string(c.type)) +
           TextOrAreaField(Row(number, "tag"), "Tag or markers", c.tag) +
           TextOrAreaField(Row(number, "value"), ValueLabel(c.type), c.value);
  }
  out += CheckField(Row(number, "not"), "Not: passes when this test fails", c.negate) +
         CheckField(Row(number, "remove"), "Remove this test", false) + "</fieldset>";
  return out;
}

// The first empty row carries the help; the second looks the same.
std::string NewRow(int number, bool first, const PluginFormContext& context) {
  // "(none)" has an empty value and comes first, so an untouched new row posts an empty type and
  // ReadRow skips it.
  SelectOptions options{{"", "(none)"}};
  for (auto& option : BuiltinTypeOptions()) options.push_back(std::move(option));
  if (PluginRegistry* plugins = Plugins(context)) {
    for (const PluginChoice& choice : plugins->List(kTestPlugin)) {
      if (choice.record->key() == kTestOrKey) continue;  // no list inside the list
      options.emplace_back(kPluginChoice + choice.record->key(),
                           "Plug-in test: " + choice.description);
    }
  }
  return "<fieldset class=\"condition new\"><legend>Add a test</legend>" +
         SelectField(Row(number, "type"), "Test", options, "") +
         TextField(Row(number, "tag"), "Tag or markers", "", {.hint = first ? kTagHint : ""}) +
         TextField(Row(number, "value"), "Value", "",
                   {.hint = first ? "For a plug-in test, its configuration (for the "
                                    "regular-expression test, the expression)."
                                  : ""}) +
         CheckField(Row(number, "not"), "Not: passes when this test fails", false) + "</fieldset>";
}

std::string RenderOr(const std::string& configuration, const PluginFormContext& context) {
  const TestOrConfig config = ReadTestOrConfig(configuration);
  std::string out =
      "<div class=\"plugin-form or-tests\"><p class=\"hint\">The data passes when any one of "
      "these tests passes; they run in this order.</p><h3>" +
      HtmlEscape(Message(kConditionListHeading)) + "</h3>";
  int number = 0;
  // Numbering runs from 1 through the new rows, so two tests give rows 1 and 2 and new rows 3 and
  // 4, with no gap for ReadOr's loop.
  for (const Condition& c : config.conditions) out += ExistingRow(++number, c, context);
  if (number == 0) out += "<p class=\"empty\">No tests yet.</p>";
  for (int i = 0; i < kNewRows; ++i) out += NewRow(++number, i == 0, context);
  // The history is not shown; it is carried through hidden and copied back by ReadOr.
  out += HiddenField("or_history", config.history);
  return out + "</div>";
}

// One posted row; false for an empty new row or one marked for removal.
bool ReadRow(const FormValues& fields, int number, const PluginFormContext& context, Condition* c) {
  const std::string type = FieldValue(fields, Row(number, "type"));
  // An empty type is a new row left at "(none)".
  if (type.empty() || FieldChecked(fields, Row(number, "remove"))) return false;
  c->negate = FieldChecked(fields, Row(number, "not"));
  if (type.rfind(kPluginChoice, 0) == 0) {
    c->type = kConditionPlugin;
    // For example, "plugin:abc" yields the key "abc".
    c->tag = type.substr(sizeof kPluginChoice - 1);
    c->value = TextAreaValue(fields, Row(number, "value"));
    // When the plug-in gives no description, the key itself serves as one.
    c->description = DescribePluginTest(context, c->tag, c->value, c->tag);
    return true;
  }
  // An existing plug-in row posts the hidden kConditionPlugin here, and a built-in row posts its
  // chosen number.
  c->type = ReadInt(type);
  if (c->type == kConditionPlugin) {
    KeptValue(fields, Row(number, "tag"), &c->tag);
    KeptValue(fields, Row(number, "description"), &c->description);
    // A value kept because the plug-in was unavailable is restored unchanged; otherwise the edited
    // text is read.
    if (!KeptValue(fields, Row(number, "value"), &c->value)) {
      c->value = TextAreaValue(fields, Row(number, "value"));
    }
    // The description is refreshed for the new configuration, falling back to the one carried in
    // the row.
    c->description = DescribePluginTest(context, c->tag, c->value, c->description);
    return true;
  }
  for (const auto& [known, name] : kTypeNames) {
    if (c->type != known) continue;
    c->tag = TextAreaValue(fields, Row(number, "tag"));
    c->value = TextAreaValue(fields, Row(number, "value"));
    return true;
  }
  // This is reached for a type missing from kTypeNames.
  return false;  // not a type this list knows
}

bool ReadOr(const FormValues& fields, const PluginFormContext& context, std::string* configuration,
            std::string* message) {
  TestOrConfig config;
  config.history = FieldValue(fields, "or_history");
  std::vector<Condition> typed;
  int refused = 0;
  // The loop ends at the first number with no posted type. Rows that ReadRow skips do not end it,
  // since their type field is still posted.
  for (int number = 1; HasField(fields, Row(number, "type")); ++number) {
    Condition c;
    if (!ReadRow(fields, number, context, &c)) continue;
    // Each row is checked against the rows accepted before it, and only the first refusal is kept.
    // A refused row is still appended, so the written configuration holds everything typed.
    if (refused == 0) refused = CheckNewCondition(c, typed);
    typed.push_back(std::move(c));
  }
  config.conditions = std::move(typed);
  *configuration = WriteTestOrConfig(config);
  if (refused != 0) {
    *message = Message(refused);
    return false;
  }
  return true;
}

// ---- The regular-expression test.

std::string RenderRegExp(const std::string& configuration, const PluginFormContext&) {
  // The configuration is the expression text itself, with no other fields.
  return "<div class=\"plugin-form\">" +
         TextOrAreaField("regexp_expression", "Regular expression", configuration,
                         {.hint = "Matched without regard to case; the data passes when the "
                                  "expression is found in it."}) +
         "</div>";
}

bool ReadRegExp(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                std::string* message) {
  *configuration = TextAreaValue(fields, "regexp_expression");
  // The configuration was set before the check, so a refused expression comes back for correction.
  if (const int refused = CheckRegExpDialog(*configuration); refused != 0) {
    *message = Message(refused);
    return false;
  }
  return true;
}

// ---- The run test: the run sender's form.

std::string RenderRunTest(const std::string& configuration, const PluginFormContext&) {
  // The run test shows the run sender's form, so the two share fields and checks.
  return RunFormFields(configuration);
}

bool ReadRunTest(const FormValues& fields, const PluginFormContext&, std::string* configuration,
                 std::string* message) {
  return ReadRunForm(fields, configuration, message);
}

}  // namespace

std::vector<PluginForm> TestForms() {
  // Only the OR list takes its title from a message; the others are fixed text.
  return {
      {kTestOrKey, Message(kTestOrDialogTitle), &RenderOr, &ReadOr},
      {kTestRegExpKey, "Regular Expression Test", &RenderRegExp, &ReadRegExp},
      {kTestRunKey, "Run application/script", &RenderRunTest, &ReadRunTest},
  };
}

}  // namespace vlm
