// The condition dialogs: one test's fields with the value prompt of its
// type, the checks before a test joins the list, the numbered summary rows,
// and the tests editor built from them, shared by the creation wizard and the
// tests sheet. Plug-in tests (type 257) are picked like any plug-in and
// edited with the plug-in's form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/conditions.h"
#include "engine/alert_record.h"
#include "ui/plugin_forms.h"

namespace vlm {

// Reads the dialog's fields (cond_type, cond_tag, cond_value, cond_not) into
// a built-in test (types 1 to 256; type 4 takes no value). False with 3101
// when the type is none of them.
bool ReadConditionForm(const FormValues& form, Condition* test, std::string* message);

// Whether `candidate` may join `list` in the place of entry `replacing`
// (-1: appended): 0, or the refusing message's id (116 no value, 117 no tag
// for types 8 to 256, 129 the same test is in the list already).
int CheckCondition(const Condition& candidate, const std::vector<Condition>& list, int replacing);

// The dialog's fields filled from `shown`; the value's label is the prompt
// of its type.
std::string ConditionFields(const Condition& shown);

// One summary row per test, numbered from 1, on one line each.
std::vector<std::string> SummaryRows(const std::vector<Condition>& tests);

// A short fingerprint of a test, so that a command from a page that shows an
// older list does not change the wrong row.
std::string TestFingerprint(const Condition& test);

// What the tests editor shows besides the list.
struct TestsEditorState {
  enum Dialog { kAdd, kEdit, kPluginNew, kPluginEdit };
  Dialog dialog = kAdd;
  int row = -1;       // kEdit, kPluginEdit
  Condition shown;    // the condition dialog's fields
  PluginSlot plugin;  // kPluginNew, kPluginEdit: the plug-in test's form
  bool plugin_negate = false;
};

// The state for a page address: "?edit=<row>" opens that row's dialog.
TestsEditorState EditorStateFor(const std::vector<Condition>& tests, const std::string& edit_row);

// The list with its row commands, the open dialog and the plug-in test
// picker. Every form posts to `action` (already a path of ours).
std::string TestsEditor(const WebUiHost& host, std::string_view token, std::string_view action,
                        const std::vector<Condition>& tests, const TestsEditorState& state);

// Applies one posted editor command (field "cmd": add, update, remove, up,
// down, plugin-pick, plugin-add, plugin-update) to `tests`.
struct TestsCommand {
  bool handled = false;    // the form carried an editor command
  bool changed = false;    // `tests` was changed
  std::string message;     // a refusal; nothing was changed
  TestsEditorState state;  // what to show next
};
TestsCommand ApplyTestsCommand(const WebUiHost& host, std::string_view token,
                               const FormValues& form, std::vector<Condition>* tests);

// A plug-in test's summary text: the plug-in's specific description.
std::string PluginTestDescription(PluginRegistry& plugins, const std::string& key,
                                  const std::string& configuration);

}  // namespace vlm
