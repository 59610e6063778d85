// One mail message reduced to what the report shows: the decoded address,
// date and subject lines and the readable text of its body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm::quib {

struct MailSummary {
  std::string from;
  std::string to;
  std::string cc;
  std::string date;
  std::string subject;
  std::string text;  // CR LF lines, UTF-8
};

// `raw` is the message as the server hands it over. The text is the first
// text/plain part that is not an attachment, else the first text/html part
// turned into plain text; decoded from its transfer encoding and charset;
// cut to at most `text_limit` bytes on a character boundary.
MailSummary SummarizeMessage(std::string_view raw, size_t text_limit);

// Readable text of an HTML document: no tags, scripts, styles or comments,
// entities decoded, blanks collapsed, block ends as line ends.
std::string HtmlToText(std::string_view html);

}  // namespace vlm::quib
