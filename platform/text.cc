/*
 * Formatting, element reading, escaping and number parsing over plain byte strings. StrPrintf and
 * StrPrintfUnchecked share VPrintf. ReadElement and ReadElementView build on FindElement, which
 * finds the first "<name>" and then the first "</name>" after it, with no parsing of the markup in
 * between. None of the functions keep state between calls.
 */
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vlm {
namespace {

// Formats into a 256-byte stack buffer first and formats a second time only when the output is
// longer. The first pass reads a va_copy, so `args` is still unread for the second pass. A
// negative count is a formatting error and yields an empty string.
std::string VPrintf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // The size passed includes one byte for the terminator that vsnprintf writes just past the n
  // characters.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

}  // namespace

std::string StrPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VPrintf(format, args);
  va_end(args);
  return out;
}

// Same as StrPrintf but without the printf format attribute, so the compiler does not check the
// arguments against the format.
std::string StrPrintfUnchecked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VPrintf(format, args);
  va_end(args);
  return out;
}

bool FindElement(std::string_view text, std::string_view name, ElementSpan* span) {
  // Tags are built on the stack for the usual short names: files are read
  // element by element, and this runs tens of times for each.
  char small[2 * 64 + 5];
  // Holds both tags back to back when the name is longer than 64 bytes. For "to" the tags are
  // "<to>" (4 bytes) then "</to>" (5 bytes), 2 * 2 + 5 bytes in all.
  std::string large;
  char* open = small;
  if (name.size() > 64) {
    large.resize(2 * name.size() + 5);
    open = large.data();
  }
  const size_t open_size = name.size() + 2;
  open[0] = '<';
  std::memcpy(open + 1, name.data(), name.size());
  open[name.size() + 1] = '>';
  char* close = open + open_size;
  close[0] = '<';
  close[1] = '/';
  std::memcpy(close + 2, name.data(), name.size());
  close[name.size() + 2] = '>';
  const size_t close_size = name.size() + 3;
  // Also keeps an empty view's null data away from memmem.
  if (text.size() < open_size + close_size) return false;
  // memmem rather than find: '<' is everywhere in these texts, and find
  // stops at each one.
  const void* start = ::memmem(text.data(), text.size(), open, open_size);
  if (start == nullptr) return false;
  // The closing tag is searched only after the opening one, so in "<a></a>" the span is empty
  // (begin == end) rather than missing.
  const size_t value_begin =
      static_cast<size_t>(static_cast<const char*>(start) - text.data()) + open_size;
  const void* stop =
      ::memmem(text.data() + value_begin, text.size() - value_begin, close, close_size);
  if (stop == nullptr) return false;
  span->begin = value_begin;
  span->end = static_cast<size_t>(static_cast<const char*>(stop) - text.data());
  return true;
}

bool ReadElementView(std::string_view text, std::string_view name, std::string_view* value) {
  ElementSpan span;
  if (!FindElement(text, name, &span)) return false;
  *value = text.substr(span.begin, span.end - span.begin);
  return true;
}

bool ReadElement(std::string_view text, std::string_view name, std::string* value) {
  std::string_view view;
  if (!ReadElementView(text, name, &view)) return false;
  value->assign(view);
  return true;
}

// "a<b" becomes "a<>b"; Unescape turns it back. Every other byte passes through unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '<') out += '>';
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '>') ++i;
  }
  return out;
}

std::int32_t ReadInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) {
      // Caps the magnitude at one past the int32 maximum, so "-2147483648" still reaches the
      // minimum exactly. "2147483648" and anything longer clamp to the maximum after the checks
      // below.
      value = std::numeric_limits<std::int32_t>::max() + std::int64_t{1};
      break;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParsePort(std::string_view text, int* port) {
  // Five digits cannot overflow an int, and leading zeros are accepted: "00080" gives 80, while
  // "0" fails the range check.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  // Matches are taken left to right without overlap, and the replacement text is never searched
  // again. Replacing "aa" in "aaa" gives one replacement.
  while (true) {
    const size_t hit = text->find(from, pos);
    if (hit == std::string::npos) break;
    out.append(*text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  // pos stays 0 only when nothing matched, since a non-empty match always moves it forward. In
  // that case the text is left as it was.
  if (pos == 0) return;
  out.append(*text, pos, std::string::npos);
  *text = std::move(out);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string FirstLine(std::string_view text) {
  // Skips only leading CR and LF. "\r\nabc\ndef" gives "abc", but a line holding only blanks is
  // returned as it is.
  const size_t start = text.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return std::string();
  text.remove_prefix(start);
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

}  // namespace vlm
