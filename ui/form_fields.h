// The fields the plug-in forms are made of, each with its label tied to it,
// and the readers of what a browser posts back for them. Every value and
// text is escaped here. A field's id is "f-" followed by its name, so names
// must be unique within a page.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/schedule_form.h"  // FormValues

namespace vlm {

struct FieldExtras {
  std::string_view hint = {};  // a line of help under the field
  std::string_view placeholder = {};
  std::string_view list = {};  // id of a <datalist> that offers values
};

std::string TextField(std::string_view name, std::string_view label, std::string_view value,
                      const FieldExtras& extras = {});
std::string PasswordField(std::string_view name, std::string_view label, std::string_view value);
std::string NumberField(std::string_view name, std::string_view label, long value, long min,
                        long max, std::string_view unit = {});
std::string CheckField(std::string_view name, std::string_view label, bool checked);
// One choice of a radio group; its id is "f-<name>-<value>".
std::string RadioField(std::string_view name, std::string_view value, std::string_view label,
                       bool checked);
using SelectOptions = std::vector<std::pair<std::string, std::string>>;  // value, text
std::string SelectField(std::string_view name, std::string_view label, const SelectOptions& options,
                        std::string_view selected);
// A browser posts a text area's line breaks as CR LF. A value whose breaks
// are LF alone gets a marker beside it, so that TextAreaValue gives it back
// with the breaks it had.
std::string TextAreaField(std::string_view name, std::string_view label, std::string_view value,
                          int rows, const FieldExtras& extras = {});
// A one-line field for a value without line breaks (a browser drops them
// from such fields), else a text area.
std::string TextOrAreaField(std::string_view name, std::string_view label, std::string_view value,
                            const FieldExtras& extras = {});
// Values the form carries unchanged, whatever bytes they hold (hex-coded,
// so that no line break or blank is altered on the way).
std::string KeptField(std::string_view name, std::string_view value);
// A plain hidden value (no line breaks).
std::string HiddenField(std::string_view name, std::string_view value);

// The first value posted under `name`; empty when there is none.
std::string FieldValue(const FormValues& fields, std::string_view name);
bool HasField(const FormValues& fields, std::string_view name);
// A ticked box: posted with a value other than empty and "0".
bool FieldChecked(const FormValues& fields, std::string_view name);
// The value of a TextAreaField or TextOrAreaField.
std::string TextAreaValue(const FormValues& fields, std::string_view name);
// False when the value is missing or not hex.
bool KeptValue(const FormValues& fields, std::string_view name, std::string* value);
// A whole number from min to max (blanks around it allowed); otherwise
// false with the UI's message naming `label`.
bool NumberValue(const FormValues& fields, std::string_view name, std::string_view label, long min,
                 long max, long* value, std::string* message);

}  // namespace vlm
