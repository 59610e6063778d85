// What quib writes: the keyword filter, the output file read by the file
// source and the message builder, and the list of messages already seen
// that "/u" keeps in "<output file>_s.txt".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "companions/quib/mail_message.h"

namespace vlm::quib {

// Keywords are lower case (see SplitKeywords). An empty list lets every
// message pass; when both lists are given, a message must pass both.
struct KeywordFilter {
  std::vector<std::string> keywords;       // in the subject or the text
  std::vector<std::string> from_keywords;  // in the from line
};

// Any keyword of a list found, letter case (A-Z) aside.
bool Matches(const KeywordFilter& filter, const MailSummary& message);

// "<#--count--#>N</#--count--#>" and, per message, the elements from, to,
// cc, date, subject and message, in CR LF lines. A value cannot open or
// close one of these elements itself: "<#--" and "</#--" inside it get a
// blank after the "<" or "</". The report is valid UTF-8: a byte that is
// not part of a well-formed sequence becomes U+FFFD.
std::string FormatReport(const std::vector<MailSummary>& messages);

std::string SeenListPath(const std::string& output);
// One unique id per line.
std::vector<std::string> ParseSeenList(std::string_view text);
std::string FormatSeenList(const std::vector<std::string>& uids);

}  // namespace vlm::quib
