/*
 * Draws the editor for a list of conditions (tests) as HTML and applies the commands its forms
 * post back to that list. TestsEditor draws a table with an Edit link and Up, Down and Remove
 * buttons per row, then an add, edit or plug-in dialog chosen by TestsEditorState;
 * ApplyTestsCommand reads the posted "cmd", changes the vector and returns the state the next page
 * should show. Every command that names a row also sends that row's fingerprint, and it acts only
 * while the list still holds the same test there. EditorStateFor turns an "edit" row number into a
 * state; a plug-in test is added by a pick command followed by plugin-add.
 */
#include "ui/condition_form.h"

#include <cstdio>

#include "platform/messages.h"
#include "platform/text.h"
#include "ui/html.h"
#include "ui/page_messages.h"
#include "ui/slot_editor.h"

namespace vlm {
namespace {

// Pairs a condition type number with the label its option shows in the type list.
struct TypeChoice {
  std::int32_t type;
  const char* label;
};
// The built-in types in the order of their prompts' list.
constexpr TypeChoice kTypes[] = {
    {kConditionKeyword, "Keyword is present"},
    {kConditionAnyKeyword, "Any of several keywords is present"},
    {kConditionChanged, "Content changed since the last run"},
    {kConditionEqual, "Equal to"},
    {kConditionNotEqual, "Different from"},
    {kConditionGreater, "Number bigger than"},
    {kConditionLess, "Number less than"},
    {kConditionIncreased, "Number increased by at least"},
    {kConditionDecreased, "Number decreased by at least"},
};

// kConditionPlugin and unknown numbers are not in kTypes, so they give false.
bool IsBuiltinType(std::int32_t type) {
  for (const TypeChoice& choice : kTypes) {
    if (choice.type == type) return true;
  }
  return false;
}

// A prompt id of 0 means the type has no prompt of its own, and a generic label is shown.
std::string ValuePrompt(std::int32_t type) {
  const int id = ConditionValuePromptId(type);
  return id == 0 ? std::string("Value :") : std::string(Message(id));
}

// Only the value is escaped; every caller here passes a literal name.
std::string Hidden(const char* name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEscape(value) +
         "\">";
}

// The fingerprint lets FindRow refuse a command whose row now holds another test.
std::string RowFields(int row, const Condition& test) {
  return Hidden("row", std::to_string(row)) + Hidden("row_print", TestFingerprint(test));
}

// Each command is a form of its own that posts the token, the command and the row fields; an empty
// css_class leaves out the class attribute.
std::string CommandButton(std::string_view action, std::string_view token, const char* command,
                          int row, const Condition& test, const char* label,
                          const char* css_class = "") {
  return "<form method=\"post\" class=\"inline\" action=\"" + HtmlEscape(action) + "\">" +
         TokenField(token) + Hidden("cmd", command) + RowFields(row, test) +
         "<button type=\"submit\"" +
         (*css_class != '\0' ? std::string(" class=\"") + css_class + "\"" : std::string()) + ">" +
         label + "</button></form>";
}

// The field is always named cond_not, even when the id is plugin_not, so both dialogs send their
// negation under one name.
std::string NegateBox(const char* id, bool on) {
  return std::string("<p><label class=\"choice\" for=\"") + id +
         "\"><input type=\"checkbox\" id=\"" + id + "\" name=\"cond_not\" value=\"1\"" +
         (on ? " checked" : "") + "> Pass when this test fails (not)</label></p>";
}

// The row a command names, when the list still holds the test the page showed.
bool FindRow(const FormValues& form, const std::vector<Condition>& tests, int* row) {
  // At most six digits, so the number stays below one million before the range check.
  const std::string text = FormValue(form, "row");
  if (text.empty() || text.size() > 6) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *row = ReadInt(text);
  // The range check comes before tests[*row] is read. If another page removed row 0, row 2 now
  // holds another test, the fingerprints differ and the command is refused.
  return *row >= 0 && *row < static_cast<int>(tests.size()) &&
         TestFingerprint(tests[*row]) == FormValue(form, "row_print");
}

}  // namespace

// Fills *test even when it refuses, so the dialog can show again what was typed. The value is
// dropped for the changed type because its field is hidden. A missing or non-built-in type is the
// only refusal here; CheckCondition judges the rest.
bool ReadConditionForm(const FormValues& form, Condition* test, std::string* message) {
  const std::string type_text = FormValue(form, "cond_type");
  const std::int32_t type = ReadInt(type_text);
  Condition read;
  read.type = type;
  read.tag = FormValue(form, "cond_tag");
  read.value = type == kConditionChanged ? std::string() : FormValue(form, "cond_value");
  read.negate = FormValue(form, "cond_not") == "1";
  *test = read;
  if (type_text.empty() || !IsBuiltinType(type)) {
    *message = Message(msg::kUiConditionTypeMissing);
    return false;
  }
  return true;
}

// The replaced row is taken out of a copy, so an edited test is not compared with its own old
// version; a replacing of -1 (an add) keeps every row. A result of 0 means accepted, any other is
// a message number.
int CheckCondition(const Condition& candidate, const std::vector<Condition>& list, int replacing) {
  std::vector<Condition> others = list;
  if (replacing >= 0 && replacing < static_cast<int>(others.size())) {
    others.erase(others.begin() + replacing);
  }
  return CheckNewCondition(candidate, others);
}

std::string ConditionFields(const Condition& shown) {
  // A plug-in or unknown type is shown as a keyword test.
  const std::int32_t type = IsBuiltinType(shown.type) ? shown.type : kConditionKeyword;
  std::string out =
      "<p><label for=\"cond_type\">Test</label> <select id=\"cond_type\" "
      "name=\"cond_type\" class=\"condition-type\">";
  for (const TypeChoice& choice : kTypes) {
    // Each option carries its own prompt in data-prompt, so the value label can follow the chosen
    // type on the page.
    out += "<option value=\"" + std::to_string(choice.type) + "\" data-prompt=\"" +
           HtmlEscape(ValuePrompt(choice.type)) + "\"" + (choice.type == type ? " selected" : "") +
           ">" + HtmlEscape(choice.label) + "</option>";
  }
  out += "</select></p>";
  out +=
      "<p><label for=\"cond_tag\">Tag</label> <input type=\"text\" id=\"cond_tag\" "
      "name=\"cond_tag\" size=\"40\" spellcheck=\"false\" value=\"" +
      HtmlEscape(shown.tag) +
      "\"><br><span class=\"hint\">An XML tag such as <code>price</code>, two markers "
      "separated by a comma, or a formatting configuration; empty: the whole data.</span></p>";
  // The value paragraph is hidden for the changed type, which takes no value.
  out +=
      std::string("<p class=\"condition-value\"") + (type == kConditionChanged ? " hidden" : "") +
      "><label for=\"cond_value\" id=\"cond_value_label\">" + HtmlEscape(ValuePrompt(type)) +
      "</label> <input type=\"text\" id=\"cond_value\" name=\"cond_value\" size=\"40\" value=\"" +
      HtmlEscape(shown.value) + "\"></p>";
  out += NegateBox("cond_not", shown.negate);
  return out;
}

std::vector<std::string> SummaryRows(const std::vector<Condition>& tests) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < tests.size(); ++i) {
    // Summaries are numbered from 1, while rows everywhere else count from 0.
    rows.push_back(ConditionSummaryRow(static_cast<int>(i) + 1, tests[i]));
  }
  return rows;
}

// A 64-bit multiply-xor hash over every field of the test, written as 16 zero-padded hex digits.
std::string TestFingerprint(const Condition& test) {
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::string_view part) {
    for (const char c : part) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    // Without a separator, tag "ab" with value "" and tag "a" with value "b" would feed the same
    // bytes and match.
    hash ^= 0xff;  // separates the parts
    hash *= 1099511628211ull;
  };
  mix(std::to_string(test.type));
  mix(test.tag);
  mix(test.value);
  mix(test.description);
  mix(test.negate ? "1" : "0");
  // Sixteen digits and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Uses the same digit and length checks as FindRow but no fingerprint; any bad or out-of-range
// edit value gives the default state. A plug-in test opens the plug-in dialog, with its tag as the
// key and its value as the configuration.
TestsEditorState EditorStateFor(const std::vector<Condition>& tests, const std::string& edit_row) {
  TestsEditorState state;
  if (edit_row.empty() || edit_row.size() > 6) return state;
  for (const char c : edit_row) {
    if (c < '0' || c > '9') return state;
  }
  const int row = ReadInt(edit_row);
  if (row < 0 || row >= static_cast<int>(tests.size())) return state;
  state.row = row;
  if (tests[row].type == kConditionPlugin) {
    state.dialog = TestsEditorState::kPluginEdit;
    state.plugin = {tests[row].tag, tests[row].value};
    state.plugin_negate = tests[row].negate;
  } else {
    state.dialog = TestsEditorState::kEdit;
    state.shown = tests[row];
  }
  return state;
}

std::string PluginTestDescription(PluginRegistry& plugins, const std::string& key,
                                  const std::string& configuration) {
  return DescribeSlot(plugins, {key, configuration});
}

std::string TestsEditor(const WebUiHost& host, std::string_view token, std::string_view action,
                        const std::vector<Condition>& tests, const TestsEditorState& state) {
  const std::string form_start = "<form method=\"post\" class=\"sheet\" action=\"" +
                                 HtmlEscape(action) + "\">" + TokenField(token);
  std::string out = "<table class=\"list tests\"><thead><tr><th>" +
                    HtmlEscape(Message(kConditionListHeading)) +
                    "</th><th><span class=\"sr\">Commands</span></th></tr></thead><tbody>";
  const std::vector<std::string> rows = SummaryRows(tests);
  if (rows.empty()) {
    out += "<tr><td class=\"empty\" colspan=\"2\">" + HtmlEscape(Message(msg::kUiNoTests)) +
           "</td></tr>";
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i);
    const bool open = state.row == row && (state.dialog == TestsEditorState::kEdit ||
                                           state.dialog == TestsEditorState::kPluginEdit);
    out += std::string("<tr") + (open ? " class=\"selected\"" : "") + "><td class=\"summary\">" +
           HtmlEscape(rows[i]) + "</td><td class=\"commands\">";
    // Edit is a plain link that reloads the page with edit set; every other command is a POST.
    out += "<a class=\"button\" href=\"" + HtmlEscape(action) + "?edit=" + std::to_string(row) +
           "\">Edit</a>";
    // Up is left out on the first row and Down on the last.
    if (row > 0) out += CommandButton(action, token, "up", row, tests[i], "Up");
    if (row + 1 < static_cast<int>(rows.size())) {
      out += CommandButton(action, token, "down", row, tests[i], "Down");
    }
    out += CommandButton(action, token, "remove", row, tests[i], "Remove", "danger");
    out += "</td></tr>";
  }
  out += "</tbody></table>";

  // A dialog value that no case names adds no dialog.
  switch (state.dialog) {
    case TestsEditorState::kAdd:
    case TestsEditorState::kEdit: {
      const bool editing = state.dialog == TestsEditorState::kEdit;
      out += "<h2>" +
             std::string(editing ? "Change test " + std::to_string(state.row + 1) : "Add a test") +
             "</h2>";
      out += form_start + "<fieldset class=\"condition\">" + ConditionFields(state.shown);
      out += Hidden("cmd", editing ? "update" : "add");
      // state.row must index tests here; EditorStateFor and ApplyTestsCommand only set it from a
      // checked row.
      if (editing) out += RowFields(state.row, tests[state.row]);
      out += "<div class=\"buttons left\"><button type=\"submit\">" +
             std::string(editing ? "Save the test" : "Add the test") + "</button>";
      if (editing) {
        out += "<a class=\"button\" data-cancel href=\"" + HtmlEscape(action) + "\">Cancel</a>";
      }
      out += "</div></fieldset></form>";
      break;
    }
    case TestsEditorState::kPluginNew:
    case TestsEditorState::kPluginEdit: {
      const bool editing = state.dialog == TestsEditorState::kPluginEdit;
      out += "<h2>" +
             std::string(editing ? "Change test " + std::to_string(state.row + 1)
                                 : "Add a plug-in test") +
             "</h2>";
      // When the plug-in is not installed, a notice is shown and the form is closed without a
      // submit button.
      const bool installed = host.plugins != nullptr && host.plugins->Find(state.plugin.key);
      out += form_start + "<fieldset class=\"condition\">";
      if (!installed) {
        out += "<p class=\"notice error\">" + HtmlEscape(Message(kConditionPluginUnavailable)) +
               "</p></fieldset></form>";
        break;
      }
      out += PluginFormFields(host, token, state.plugin);
      out += NegateBox("plugin_not", state.plugin_negate);
      out += Hidden("cmd", editing ? "plugin-update" : "plugin-add");
      out += Hidden("plugin_key", state.plugin.key);
      if (editing) out += RowFields(state.row, tests[state.row]);
      out += "<div class=\"buttons left\"><button type=\"submit\">" +
             std::string(editing ? "Save the test" : "Add the test") +
             "</button><a class=\"button\" data-cancel href=\"" + HtmlEscape(action) +
             "\">Cancel</a></div></fieldset></form>";
      break;
    }
  }
  // The picker is offered only when the host has a plug-in registry.
  if (host.plugins != nullptr) {
    out += "<h2>Plug-in tests</h2>" + form_start + PickerFields(*host.plugins, kTestPlugin, {}) +
           Hidden("cmd", "plugin-pick") +
           "<div class=\"buttons left\"><button type=\"submit\">Add a plug-in test&hellip;"
           "</button></div></form>";
  }
  return out;
}

TestsCommand ApplyTestsCommand(const WebUiHost& host, std::string_view token,
                               const FormValues& form, std::vector<Condition>* tests) {
  TestsCommand result;
  const std::string command = FormValue(form, "cmd");
  // An empty command leaves handled false, so the caller can treat the post some other way.
  if (command.empty()) return result;
  result.handled = true;
  int row = -1;
  const bool names_row = command != "add" && command != "plugin-pick" && command != "plugin-add";
  // Every command other than these three, including an unknown one, must name a current row; if
  // not, it is reported as handled with the tests-changed message and the list is not touched.
  if (names_row && !FindRow(form, *tests, &row)) {
    result.message = Message(msg::kUiTestsChangedElsewhere);
    return result;
  }
  auto refuse = [&result](int id) { result.message = Message(id); };

  if (command == "add" || command == "update") {
    Condition test;
    result.state.dialog = command == "add" ? TestsEditorState::kAdd : TestsEditorState::kEdit;
    result.state.row = row;
    // On a refusal the dialog stays open with the typed values, so the page can show it again with
    // the message.
    if (!ReadConditionForm(form, &test, &result.message)) {
      result.state.shown = test;
      return result;
    }
    result.state.shown = test;
    if (const int refusal = CheckCondition(test, *tests, row); refusal != 0) {
      refuse(refusal);
      return result;
    }
    if (command == "add") {
      tests->push_back(std::move(test));
    } else {
      (*tests)[row] = std::move(test);
    }
    // Clearing the state closes the dialog after a change.
    result.state = {};
    result.changed = true;
  } else if (command == "remove") {
    tests->erase(tests->begin() + row);
    result.changed = true;
  } else if (command == "up" || command == "down") {
    const int other = command == "up" ? row - 1 : row + 1;
    // Up on row 0 gives -1, and Down on the last row goes past the end; both leave the list as it
    // is.
    if (other >= 0 && other < static_cast<int>(tests->size())) {
      std::swap((*tests)[row], (*tests)[other]);
      result.changed = true;
    }
  } else if (command == "plugin-pick") {
    std::string key;
    if (host.plugins == nullptr ||
        !ReadPickedPlugin(*host.plugins, kTestPlugin, form, &key, &result.message)) {
      // ReadPickedPlugin may set its own message; otherwise a generic one is used.
      if (result.message.empty()) refuse(msg::kUiPickPlugin);
      return result;
    }
    result.state.dialog = TestsEditorState::kPluginNew;
    result.state.plugin = {key, StartingConfiguration(*host.plugins, key)};
  } else if (command == "plugin-add" || command == "plugin-update") {
    const bool adding = command == "plugin-add";
    // An update starts from the stored test and keeps its tag; only an add reads the key from
    // plugin_key.
    Condition test = adding ? Condition{} : (*tests)[row];
    test.type = kConditionPlugin;
    if (adding) test.tag = FormValue(form, "plugin_key");
    result.state.dialog = adding ? TestsEditorState::kPluginNew : TestsEditorState::kPluginEdit;
    result.state.row = row;
    result.state.plugin = {test.tag, test.value};
    // Reads cond_not because NegateBox names the plug-in box that too.
    result.state.plugin_negate = FormValue(form, "cond_not") == "1";
    if (host.plugins == nullptr || host.plugins->Find(test.tag) == nullptr) {
      refuse(kConditionPluginUnavailable);
      return result;
    }
    std::string configuration;
    if (!ReadPluginForm(host, token, test.tag, form, test.value, &configuration, &result.message)) {
      return result;
    }
    test.value = configuration;
    test.negate = result.state.plugin_negate;
    // The description is rebuilt from the new configuration, so the summary and fingerprint follow
    // the change.
    test.description = PluginTestDescription(*host.plugins, test.tag, test.value);
    result.state.plugin.configuration = test.value;
    if (const int refusal = CheckCondition(test, *tests, row); refusal != 0) {
      refuse(refusal);
      return result;
    }
    if (adding) {
      tests->push_back(std::move(test));
    } else {
      (*tests)[row] = std::move(test);
    }
    result.state = {};
    result.changed = true;
  } else {
    result.handled = false;
  }
  return result;
}

}  // namespace vlm
