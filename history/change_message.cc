/*
 * Builds the change message in several steps. Both sides lose their trailing zero bytes and, when
 * configured, their markup, and ChangedLines compares them. Each removed or added line is rendered
 * as a plain "+ " or "- " line, or as an HTML div. Fill then places those lines, the counts and
 * the escaped facts into the template. A note precedes or replaces the lines when there is no
 * earlier version to compare or either side exceeds kMaxComparedBytes. CheckChangeFormatConfig
 * rejects templates that name placeholders Fill would leave untouched.
 */
#include "history/change_message.h"

#include <vector>

#include "history/change_messages.h"
#include "history/line_diff.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

// The names that BuildChangeMessage passes to Fill; CheckChangeFormatConfig accepts no others.
constexpr std::string_view kPlaceholders[] = {"name",  "time",    "address",
                                              "added", "removed", "changes"};

// Both quote characters are escaped as well, so a value can stand inside a quoted attribute as
// well as in element text.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A line as shown: without the CR of a CR LF ending, and a NUL (which would
// end the message for most senders) as the replacement character.
std::string Shown(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// Gathered data often ends with the zero byte of a text; it is no line.
std::string_view WithoutTrailingZero(std::string_view data) {
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  return data;
}

std::string Compared(std::string_view data, bool strip) {
  data = WithoutTrailingZero(data);
  return strip ? StripMarkup(data) : std::string(data);
}

// kFound gives no note, so the lines stand alone; every other case gives its string-table text,
// and kUnreadable includes the reason.
std::string Note(EarlierVersion earlier, const std::string& reason) {
  switch (earlier) {
    case EarlierVersion::kFound: return {};
    case EarlierVersion::kNone: return Message(msg::kChangeNoEarlier);
    case EarlierVersion::kHistoryOff: return Message(msg::kChangeHistoryOff);
    case EarlierVersion::kUnreadable: return FormatMessage(msg::kChangeUnreadable, reason.c_str());
  }
  return {};
}

// Fills every known placeholder once, left to right; values are never
// searched again, so a line holding "{{name}}" stays as it is.
std::string Fill(std::string_view text,
                 const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  size_t at = 0;
  // Example: "Hi {{name}}, {{x}}" with name "Ann" gives "Hi Ann, {{x}}", because an unknown name
  // is copied with its braces. A "{{" with no later "}}" ends the scan, and the rest of the text
  // is copied as it is.
  while (at < text.size()) {
    const size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    out.append(text.substr(at, open - at));
    bool known = false;
    for (const auto& [placeholder, value] : values) {
      if (placeholder == name) {
        out += value;
        known = true;
        break;
      }
    }
    if (!known) out.append(text.substr(open, close + 2 - open));
    at = close + 2;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

ChangeFormatConfig ReadChangeFormatConfig(std::string_view text) {
  ChangeFormatConfig config;
  std::string_view value;
  // Elements that are absent keep the defaults of ChangeFormatConfig; Unescape undoes the Escape
  // that WriteChangeFormatConfig applies to the template.
  if (ReadElementView(text, "template", &value)) config.text_template = Unescape(value);
  if (ReadElementView(text, "html", &value)) config.html = ReadInt(value) != 0;
  if (ReadElementView(text, "strip", &value)) config.strip_markup = ReadInt(value) != 0;
  return config;
}

std::string WriteChangeFormatConfig(const ChangeFormatConfig& config) {
  return "<template>" + Escape(config.text_template) + "</template><html>" +
         (config.html ? "1" : "0") + "</html><strip>" + (config.strip_markup ? "1" : "0") +
         "</strip>";
}

std::string DefaultChangeTemplate(bool html) {
  return Message(html ? msg::kChangeTemplateHtml : msg::kChangeTemplateText);
}

std::string BuildChangeMessage(const ChangeFormatConfig& config, const ChangeFacts& facts,
                               std::string_view after) {
  const bool html = config.html;
  // Only the facts pass through this lambda: the counts are plain digits, and changes is escaped
  // piece by piece as it is built.
  const auto text = [html](std::string_view value) {
    return html ? HtmlEscaped(value) : std::string(value);
  };
  std::string note = Note(facts.earlier, facts.reason);
  std::vector<DiffLine> lines;
  // The earlier data is measured only when it would be compared. With the limit of 1 << 20 bytes,
  // the note reports kMaxComparedBytes >> 20, which is 1 megabyte.
  const bool too_large = WithoutTrailingZero(after).size() > kMaxComparedBytes ||
                         (facts.earlier == EarlierVersion::kFound &&
                          WithoutTrailingZero(facts.before).size() > kMaxComparedBytes);
  // When the data is too large, no lines are built, so added and removed stay 0 and the oversize
  // note takes the place of the no-lines text.
  if (too_large) {
    note = FormatMessage(msg::kChangeTooLarge, static_cast<int>(kMaxComparedBytes >> 20));
  } else {
    // Without a found earlier version the left side is empty, so every line of this run's data
    // counts as added.
    const std::string before =
        facts.earlier == EarlierVersion::kFound ? Compared(facts.before, config.strip_markup) : "";
    lines = ChangedLines(before, Compared(after, config.strip_markup));
  }
  size_t added = 0, removed = 0;
  std::string changes;
  if (!note.empty()) changes += html ? "<p>" + HtmlEscaped(note) + "</p>\n" : note + "\n";
  // No lines and no note means the two compared sides are equal.
  if (lines.empty() && note.empty()) {
    changes += html ? "<p>" + HtmlEscaped(Message(msg::kChangeNoLines)) + "</p>\n"
                    : std::string(Message(msg::kChangeNoLines)) + "\n";
  }
  if (html && !lines.empty()) changes += "<div style=\"font-family:monospace\">\n";
  for (const DiffLine& line : lines) {
    const bool is_added = line.kind == DiffLine::Kind::kAdded;
    ++(is_added ? added : removed);
    const std::string shown = Shown(line.text);
    if (html) {
      changes +=
          is_added ? "<div style=\"color:#006400\"><ins>+ " + HtmlEscaped(shown) + "</ins></div>\n"
                   : "<div style=\"color:#a40000\"><del>- " + HtmlEscaped(shown) + "</del></div>\n";
    } else {
      changes += (is_added ? "+ " : "- ") + shown + "\n";
    }
  }
  if (html && !lines.empty()) changes += "</div>\n";
  // An empty configured template falls back to the mode's default.
  const std::string& tmpl =
      config.text_template.empty() ? DefaultChangeTemplate(html) : config.text_template;
  return Fill(tmpl, {{"name", text(facts.name)},
                     {"time", text(facts.time)},
                     {"address", text(facts.address)},
                     {"added", std::to_string(added)},
                     {"removed", std::to_string(removed)},
                     {"changes", changes}});
}

bool CheckChangeFormatConfig(const ChangeFormatConfig& config, std::string* message) {
  const std::string_view text = config.text_template;
  // Only the user's template is checked; an empty one passes, since the default will be used. The
  // first unknown name fails the check and is shown with its braces. A "{{" without a closing "}}"
  // ends the check with success.
  for (size_t open = text.find("{{"); open != std::string_view::npos;
       open = text.find("{{", open + 2)) {
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    bool known = false;
    for (const std::string_view placeholder : kPlaceholders) known = known || placeholder == name;
    if (!known) {
      const std::string shown(text.substr(open, close + 2 - open));
      *message = FormatMessage(msg::kChangeUnknownPlaceholder, shown.c_str());
      return false;
    }
    // The next search starts past the "}}", so nothing inside an already checked placeholder is
    // searched again.
    open = close;
  }
  return true;
}

std::string ChangeFormatDescription() { return Message(msg::kChangeDescription); }

// Only the html element of the configuration affects this text.
std::string ChangeFormatSpecificDescription(std::string_view configuration) {
  return Message(ReadChangeFormatConfig(configuration).html ? msg::kChangeSpecificHtml
                                                            : msg::kChangeSpecificText);
}

}  // namespace vlm
