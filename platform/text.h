// Text helpers shared by every subsystem: printf-style formatting, the
// element reader of stored files, escaping of element texts, decimal and port
// reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm {

// printf into a std::string. Formats come from our own message table or
// literals, never from data.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StrPrintfUnchecked(const char* format, ...);

// Where an element's value lies in a text: [begin, end) between the first
// opening tag "<name>" and the first "</name>" after it.
struct ElementSpan {
  size_t begin = 0;
  size_t end = 0;
};

// Finds element `name` in `text`; false when either tag is missing. Plain,
// case-sensitive search without nesting.
bool FindElement(std::string_view text, std::string_view name, ElementSpan* span);
// The value of element `name`, or false when it is missing.
bool ReadElement(std::string_view text, std::string_view name, std::string* value);
bool ReadElementView(std::string_view text, std::string_view name, std::string_view* value);

// "<" becomes "<>" and back; plain, case-sensitive, left to right.
std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);

// Plain decimal conversion as atoi does it: leading blanks, a sign, leading
// digits; anything else gives 0. Saturates at the int32 range.
std::int32_t ReadInt(std::string_view text);

// A network port as written in an address: one to five digits only, no sign
// or blanks, from 1 to 65535. False (and `port` untouched) otherwise.
bool ParsePort(std::string_view text, int* port);
// The value of a hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

void ReplaceAll(std::string* text, std::string_view from, std::string_view to);
// Lower-cases A-Z only (texts are bytes).
std::string LowerAscii(std::string_view text);
// The first line of a text that is not empty (ended by CR or LF), for
// one-line summaries.
std::string FirstLine(std::string_view text);

}  // namespace vlm
