/*
 * Turns mailbox summaries into quib's report text and keeps the list of unique ids already seen.
 * Matches applies the two keyword lists of a KeywordFilter to one MailSummary. FormatReport writes
 * a count element, then six elements per message, and passes each value through Neutralize so the
 * text is valid UTF-8 and cannot open or close a marker element. ParseSeenList and FormatSeenList
 * read and write the seen list, one id per line, at the path SeenListPath derives from the output
 * file.
 */
#include "companions/quib/mail_report.h"

#include <initializer_list>

#include "companions/quib/mime_decode.h"
#include "platform/text.h"

namespace vlm::quib {
namespace {

bool ContainsAny(const std::vector<std::string>& keywords,
                 std::initializer_list<std::string_view> texts) {
  // Each text is lowered once and then searched for every keyword. Keywords are expected in lower
  // case already, so only the letters A-Z are matched regardless of case.
  for (const std::string_view text : texts) {
    const std::string lower = LowerAscii(text);
    for (const std::string& keyword : keywords) {
      if (lower.find(keyword) != std::string::npos) return true;
    }
  }
  return false;
}

// Values come out of decoders and cuts; the file is read as UTF-8, so a
// stray byte becomes U+FFFD here whatever produced it.
std::string Neutralize(std::string_view value) {
  std::string out = SanitizeUtf8(value);
  // The blank goes right after "<" or "</", so neither marker sequence is left anywhere in the
  // value.
  ReplaceAll(&out, "</#--", "</ #--");
  ReplaceAll(&out, "<#--", "< #--");
  return out;
}

void AppendElement(std::string* out, std::string_view name, std::string_view value) {
  *out += '<';
  out->append(name);
  *out += '>';
  out->append(Neutralize(value));
  *out += "</";
  out->append(name);
  *out += ">\r\n";
}

}  // namespace

bool Matches(const KeywordFilter& filter, const MailSummary& message) {
  if (!filter.keywords.empty() && !ContainsAny(filter.keywords, {message.subject, message.text})) {
    return false;
  }
  if (!filter.from_keywords.empty() && !ContainsAny(filter.from_keywords, {message.from})) {
    return false;
  }
  return true;
}

std::string FormatReport(const std::vector<MailSummary>& messages) {
  std::string out;
  // The count comes before any message. For example, three summaries give
  // "<#--count--#>3</#--count--#>", and each message's six elements then follow an empty CR LF
  // line.
  AppendElement(&out, "#--count--#", std::to_string(messages.size()));
  for (const MailSummary& message : messages) {
    out += "\r\n";
    AppendElement(&out, "#--from--#", message.from);
    AppendElement(&out, "#--to--#", message.to);
    AppendElement(&out, "#--cc--#", message.cc);
    AppendElement(&out, "#--date--#", message.date);
    AppendElement(&out, "#--subject--#", message.subject);
    AppendElement(&out, "#--message--#", message.text);
  }
  return out;
}

std::string SeenListPath(const std::string& output) { return output + "_s.txt"; }

std::vector<std::string> ParseSeenList(std::string_view text) {
  std::vector<std::string> uids;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Moves past the newline. When the last line has no newline, at becomes size + 1 and the loop
    // ends.
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) uids.emplace_back(line);
  }
  return uids;
}

std::string FormatSeenList(const std::vector<std::string>& uids) {
  std::string out;
  for (const std::string& uid : uids) {
    out += uid;
    out += "\r\n";
  }
  return out;
}

}  // namespace vlm::quib
