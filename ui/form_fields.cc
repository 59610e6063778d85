/*
 * Writes the HTML fields that plug-in forms are built from and reads back what the browser posts.
 * Writers and readers pair by field name. TextAreaField adds a "<name>-eol" marker when its value
 * uses bare LF breaks, and TextAreaValue uses that marker to turn the posted CR LF back into LF.
 * KeptField hex-codes the bytes of a value, and KeptValue decodes them, rejecting odd lengths and
 * non-hex digits. Names and values pass through HtmlEscape, and each label is tied to its field by
 * the "f-" id.
 */
#include "ui/form_fields.h"

#include <cerrno>
#include <cstdlib>

#include "platform/messages.h"
#include "platform/text.h"
#include "ui/html.h"
#include "ui/page_messages.h"

namespace vlm {
namespace {

constexpr char kLineBreakMarker[] = "-eol";  // appended to a text area's name
constexpr char kHexDigits[] = "0123456789abcdef";

// Labels, hints and aria-describedby all build the same id from the name, so they find one
// another.
std::string Id(std::string_view name) { return "f-" + HtmlEscape(name); }

std::string Attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + HtmlEscape(value) + "\"";
}

std::string Label(std::string_view name, std::string_view label) {
  return "<label for=\"" + Id(name) + "\">" + HtmlEscape(label) + "</label>";
}

std::string Hint(std::string_view name, std::string_view hint) {
  if (hint.empty()) return {};
  return "<small class=\"hint\" id=\"" + Id(name) + "-hint\">" + HtmlEscape(hint) + "</small>";
}

// Points at the hint's id only when a hint is rendered.
std::string Described(std::string_view name, std::string_view hint) {
  return hint.empty() ? std::string() : " aria-describedby=\"" + Id(name) + "-hint\"";
}

// `more` is appended unescaped; callers here pass only fixed attribute text.
std::string Input(std::string_view type, std::string_view name, std::string_view label,
                  std::string_view value, const FieldExtras& extras, std::string_view more = {}) {
  std::string out = "<div class=\"field\">" + Label(name, label) + "<input type=\"" +
                    std::string(type) + "\" id=\"" + Id(name) + "\"" + Attribute("name", name) +
                    Attribute("value", value);
  if (!extras.placeholder.empty()) out += Attribute("placeholder", extras.placeholder);
  if (!extras.list.empty()) out += Attribute("list", extras.list);
  out += Described(name, extras.hint);
  out += more;
  out += ">" + Hint(name, extras.hint) + "</div>";
  return out;
}

// True only when there is at least one LF and no CR. For example, "a\nb" gives true, while
// "a\r\nb" and "ab" give false, so only the first gets the marker.
bool LineBreaksAreLfOnly(std::string_view text) {
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') return false;
    if (text[i] == '\n') any = true;
  }
  return any;
}

}  // namespace

std::string TextField(std::string_view name, std::string_view label, std::string_view value,
                      const FieldExtras& extras) {
  return Input("text", name, label, value, extras, " spellcheck=\"false\"");
}

std::string PasswordField(std::string_view name, std::string_view label, std::string_view value) {
  // Filled with the current value; the autocomplete hint applies to that value.
  return Input("password", name, label, value, {}, " autocomplete=\"new-password\"");
}

std::string NumberField(std::string_view name, std::string_view label, long value, long min,
                        long max, std::string_view unit) {
  std::string out = "<div class=\"field\">" + Label(name, label) +
                    "<span class=\"number\"><input type=\"number\" class=\"short\" id=\"" +
                    Id(name) + "\"" + Attribute("name", name) +
                    Attribute("value", std::to_string(value)) +
                    Attribute("min", std::to_string(min)) + Attribute("max", std::to_string(max)) +
                    " step=\"1\">";
  if (!unit.empty()) out += " " + HtmlEscape(unit);
  return out + "</span></div>";
}

std::string CheckField(std::string_view name, std::string_view label, bool checked) {
  return "<div class=\"field check\"><input type=\"checkbox\" id=\"" + Id(name) + "\"" +
         Attribute("name", name) + " value=\"1\"" + (checked ? " checked" : "") + ">" +
         Label(name, label) + "</div>";
}

std::string RadioField(std::string_view name, std::string_view value, std::string_view label,
                       bool checked) {
  // The id joins name and value: name "mode" with value "every" gives "f-mode-every".
  const std::string id = std::string(name) + "-" + std::string(value);
  return "<div class=\"field check\"><input type=\"radio\" id=\"" + Id(id) + "\"" +
         Attribute("name", name) + Attribute("value", value) + (checked ? " checked" : "") + ">" +
         Label(id, label) + "</div>";
}

std::string SelectField(std::string_view name, std::string_view label, const SelectOptions& options,
                        std::string_view selected) {
  std::string out = "<div class=\"field\">" + Label(name, label) + "<select id=\"" + Id(name) +
                    "\"" + Attribute("name", name) + ">";
  for (const auto& [value, text] : options) {
    // The option whose value equals `selected` exactly is selected.
    out += "<option" + Attribute("value", value) + (value == selected ? " selected" : "") + ">" +
           HtmlEscape(text) + "</option>";
  }
  return out + "</select></div>";
}

std::string TextAreaField(std::string_view name, std::string_view label, std::string_view value,
                          int rows, const FieldExtras& extras) {
  // The line break after the start tag is dropped by the browser, so one
  // that begins the value is kept.
  std::string out = "<div class=\"field wide\">" + Label(name, label) + "<textarea id=\"" +
                    Id(name) + "\"" + Attribute("name", name) +
                    Attribute("rows", std::to_string(rows)) + " spellcheck=\"false\"" +
                    Described(name, extras.hint);
  if (!extras.placeholder.empty()) out += Attribute("placeholder", extras.placeholder);
  out += ">\n" + HtmlEscape(value) + "</textarea>" + Hint(name, extras.hint);
  if (LineBreaksAreLfOnly(value)) {
    out += HiddenField(std::string(name) + kLineBreakMarker, "lf");
  }
  return out + "</div>";
}

std::string TextOrAreaField(std::string_view name, std::string_view label, std::string_view value,
                            const FieldExtras& extras) {
  // Any CR or LF picks a four-row text area; otherwise it is a one-line text field.
  if (value.find_first_of("\r\n") == std::string_view::npos) {
    return TextField(name, label, value, extras);
  }
  return TextAreaField(name, label, value, 4, extras);
}

// Each byte becomes two lowercase hex digits, high half first: "A\n" becomes "410a".
std::string KeptField(std::string_view name, std::string_view value) {
  std::string hex;
  hex.reserve(value.size() * 2);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 15];
  }
  return HiddenField(name, hex);
}

std::string HiddenField(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\"" + Attribute("name", name) + Attribute("value", value) + ">";
}

std::string FieldValue(const FormValues& fields, std::string_view name) {
  const auto found = fields.find(std::string(name));
  return found == fields.end() ? std::string() : found->second;
}

bool HasField(const FormValues& fields, std::string_view name) {
  return fields.find(std::string(name)) != fields.end();
}

bool FieldChecked(const FormValues& fields, std::string_view name) {
  const std::string value = FieldValue(fields, name);
  // A missing field, an empty value and "0" all count as unticked.
  return !value.empty() && value != "0";
}

std::string TextAreaValue(const FormValues& fields, std::string_view name) {
  std::string value = FieldValue(fields, name);
  // Only with the "lf" marker is CR LF turned back into LF. Values that had CR LF, or no breaks,
  // come back as posted.
  if (FieldValue(fields, std::string(name) + kLineBreakMarker) == "lf") {
    ReplaceAll(&value, "\r\n", "\n");
  }
  return value;
}

bool KeptValue(const FormValues& fields, std::string_view name, std::string* value) {
  const auto found = fields.find(std::string(name));
  // Odd lengths are rejected before the loop, so hex[i + 1] always exists.
  if (found == fields.end() || found->second.size() % 2 != 0) return false;
  const std::string& hex = found->second;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    // A non-hex digit rejects the whole value, and *value is left unchanged on every failure.
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  *value = std::move(bytes);
  return true;
}

bool NumberValue(const FormValues& fields, std::string_view name, std::string_view label, long min,
                 long max, long* value, std::string* message) {
  const std::string text = FieldValue(fields, name);
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(begin, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  // end == begin means no digits, as with an empty field, and a nonzero *end means trailing text,
  // as with "4x". ERANGE catches overflow. Each of these failures, like a number outside min..max,
  // gives the message naming min, max and the label.
  if (end == begin || *end != '\0' || errno == ERANGE || number < min || number > max) {
    *message = FormatMessage(msg::kUiNumberOutOfRange, min, max, std::string(label).c_str());
    return false;
  }
  *value = number;
  return true;
}

}  // namespace vlm
