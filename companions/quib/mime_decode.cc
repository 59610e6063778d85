/*
 * Decodes the transfer encodings and character sets found in mail and always produces UTF-8.
 * Base64 goes through Base64Sink, which packs 6-bit values into bytes. Quoted-printable and the Q
 * form of header words turn "=XX" escapes into bytes. ToUtf8 picks a converter by charset name:
 * UTF-8 is sanitized, Latin-1 is widened byte by byte, and other charsets go through iconv, with a
 * fallback that guesses UTF-8 or else Latin-1. DecodeHeaderValue finds encoded words, decodes each
 * through ToUtf8, and joins them with the literal text between them.
 */
#include "companions/quib/mime_decode.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "platform/iconv_handle.h"
#include "platform/text.h"

namespace vlm::quib {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Standard Base64 alphabet order. A -1 marks a character outside the alphabet, which the lenient
// decoder skips and the strict one rejects.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Collects 6-bit groups into bytes.
struct Base64Sink {
  std::string* out;
  unsigned bits = 0;
  int count = 0;
  void Add(int value) {
    // bits holds up to 24 bits, and on the fourth value three bytes are taken from the top down.
    // For example, "TWFu" gives 19, 22, 5 and 46, and the bytes 'M', 'a' and 'n'.
    bits = bits << 6 | static_cast<unsigned>(value);
    if (++count == 4) {
      *out += static_cast<char>((bits >> 16) & 0xFF);
      *out += static_cast<char>((bits >> 8) & 0xFF);
      *out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // False when a lone 6-bit group is left, which no encoder produces.
  bool Finish() {
    // Two leftover values carry 12 bits, whose top 8 make one byte. Three carry 18 bits, which
    // make two bytes. The low 4 or 2 bits are padding and are dropped.
    if (count == 2) *out += static_cast<char>((bits >> 4) & 0xFF);
    if (count == 3) {
      *out += static_cast<char>((bits >> 10) & 0xFF);
      *out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return count != 1;
  }
};

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // Continuation bytes used as a lead, 0xC0 and 0xC1 (overlong only) and 0xF5 and above all fall
  // to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off at the end of text returns
  // 0 instead of reading past it.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  // Each byte at 0x80 or above takes two output bytes. The reserve allows for one in eight bytes
  // being such a byte.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Latin-1 byte values equal their code points, all below U+0100, so two UTF-8 bytes always
      // suffice. For example, 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

bool IconvToUtf8(std::string_view bytes, const std::string& charset, std::string* out) {
  const iconv_t opened = iconv_open("UTF-8", charset.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return false;
  const IconvPtr holder(opened);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buffer[4096];
  out->clear();
  while (in_left > 0) {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    // Each call fills at most the 4096-byte buffer. What it wrote is appended before errno is
    // examined, so E2BIG only means: loop again with an emptied buffer.
    const size_t done = iconv(opened, &in, &in_left, &to, &to_left);
    out->append(buffer, static_cast<size_t>(to - buffer));
    if (done != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno != EILSEQ && errno != EINVAL) return false;
    // A byte the charset does not know, or a sequence cut at the end.
    out->append(kReplacement);
    // Skips the one offending byte and resets the conversion state. A bad byte therefore costs one
    // U+FFFD, and conversion resumes at the next byte.
    ++in;
    --in_left;
    iconv(opened, nullptr, nullptr, nullptr, nullptr);
  }
  char* to = buffer;
  size_t to_left = sizeof buffer;
  // A call with no input asks iconv to write any closing shift sequence that a stateful charset
  // still owes.
  iconv(opened, nullptr, nullptr, &to, &to_left);
  out->append(buffer, static_cast<size_t>(to - buffer));
  return true;
}

std::string TrimBlanks(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// Q encoding maps "_" to a space and "=XX" to one byte. For example, "Caf=C3=A9_ok" gives the
// bytes of "Café ok" before charset conversion.
std::string DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One encoded word "=?charset?B|Q?text?=" at text[at]; its length, or 0
// when what starts there is not one.
size_t DecodeEncodedWord(std::string_view text, size_t at, std::string* decoded) {
  if (text.substr(at, 2) != "=?") return 0;
  // The charset runs up to the next "?" and must not be empty. One encoding letter and another "?"
  // must follow. For example, "=?utf-8?Q?x?=" has charset "utf-8", encoding 'Q' and payload "x".
  const size_t charset_end = text.find('?', at + 2);
  if (charset_end == std::string_view::npos || charset_end == at + 2) return 0;
  if (charset_end + 2 >= text.size() || text[charset_end + 2] != '?') return 0;
  const char encoding = text[charset_end + 1];
  const size_t payload = charset_end + 3;
  const size_t close = text.find("?=", payload);
  if (close == std::string_view::npos) return 0;
  std::string_view charset = text.substr(at + 2, charset_end - at - 2);
  const std::string_view encoded = text.substr(payload, close - payload);
  // A blank inside the charset or payload means this is not one encoded word, so the caller keeps
  // it as literal text.
  for (const char c : charset) {
    if (c == ' ' || c == '\t') return 0;
  }
  for (const char c : encoded) {
    if (c == ' ' || c == '\t') return 0;
  }
  // A language tag may follow the charset ("utf-8*en").
  charset = charset.substr(0, charset.find('*'));
  std::string bytes;
  if (encoding == 'B' || encoding == 'b') {
    bytes = DecodeBase64Lenient(encoded);
  } else if (encoding == 'Q' || encoding == 'q') {
    bytes = DecodeQ(encoded);
  } else {
    return 0;
  }
  *decoded = ToUtf8(bytes, charset);
  // Counts from "=?" through the closing "?=". For example, the result is 13 for "=?utf-8?Q?x?=".
  return close + 2 - at;
}

}  // namespace

std::string DecodeBase64Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  Base64Sink sink{&out};
  for (const char c : text) {
    // Everything from the first "=" on is ignored, and a lone trailing 6-bit group adds no byte.
    if (c == '=') break;
    const int value = Base64Value(c);
    if (value >= 0) sink.Add(value);
  }
  sink.Finish();
  return out;
}

bool DecodeBase64Strict(std::string_view text, std::string* data) {
  data->clear();
  Base64Sink sink{data};
  size_t symbols = 0, padding = 0;
  for (const char c : text) {
    // Line ends may appear anywhere. Any symbol after an "=" fails, so padding can only come last.
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padding > 0) return false;
    sink.Add(value);
    ++symbols;
  }
  if (!sink.Finish()) return false;
  // Padding, if present, must be one or two "=" that bring the total to a multiple of four; for
  // example, "TWE=" is 3 symbols plus 1. Unpadded input is accepted at any length except one that
  // leaves a lone group.
  return padding == 0 || (padding <= 2 && (symbols + padding) % 4 == 0);
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // The test start <= size lets text ending in a newline still run one last, empty piece. Only the
  // last piece gets no line break after it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blanks at a line's end are transport padding, not text.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    bool soft_break = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        out += line[i];
      } else if (i + 1 == line.size()) {
        // An "=" that is the last character after trimming joins this line to the next with no
        // line break.
        soft_break = true;
      } else if (i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
        out += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
        i += 2;
      } else {
        out += '=';
      }
    }
    if (last) break;
    // Every hard line end comes out as CR LF, whether the input used LF or CR LF.
    if (!soft_break) out += "\r\n";
    start = end + 1;
  }
  return out;
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // One replacement is written per bad byte, and scanning resumes at the next byte, so a valid
    // sequence right after a bad byte survives.
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string ToUtf8(std::string_view bytes, std::string_view charset) {
  // Names are matched after trimming, lowering and unquoting. For example, "\"UTF-8\"" becomes
  // "utf-8".
  std::string name = LowerAscii(TrimBlanks(charset));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  if (name == "utf-8" || name == "utf8") return SanitizeUtf8(bytes);
  if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "l1") {
    return Latin1ToUtf8(bytes);
  }
  // An empty or ASCII name skips iconv and goes to the guess below. So does a charset that iconv
  // cannot open or fails on.
  if (!name.empty() && name != "us-ascii" && name != "ascii") {
    std::string converted;
    // iconv writes what a charset decodes to, even code points past U+10FFFF
    // (UCS-4 holds 31 bits), as UTF-8-like bytes: check its output too.
    if (IconvToUtf8(bytes, name, &converted)) return SanitizeUtf8(converted);
  }
  // Undeclared, plain ASCII that is not, or unknown: mail in the wild is
  // UTF-8 or else Latin-1 far more often than anything else.
  return IsUtf8(bytes) ? std::string(bytes) : Latin1ToUtf8(bytes);
}

std::string DecodeHeaderValue(std::string_view raw) {
  std::string unfolded;
  unfolded.reserve(raw.size());
  for (const char c : raw) {
    // CR and LF are removed, but the blank that starts a folded continuation line stays, so the
    // words on either side remain separated.
    if (c != '\r' && c != '\n') unfolded += c;
  }
  const std::string_view text = unfolded;
  std::string out;
  size_t literal_start = 0;  // start of text not yet copied
  bool after_word = false;   // the last thing copied was an encoded word
  for (size_t i = 0; i < text.size();) {
    std::string decoded;
    // Only an "=" can start an encoded word. Any other byte stays in the pending literal run.
    const size_t length = text[i] == '=' ? DecodeEncodedWord(text, i, &decoded) : 0;
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string_view between = text.substr(literal_start, i - literal_start);
    const bool only_blanks = between.find_first_not_of(" \t") == std::string_view::npos;
    // Blanks between two encoded words are dropped. Any other run is converted with no charset,
    // which keeps valid UTF-8 and otherwise reads the run as Latin-1. For example, "=?utf-8?Q?a?=
    // =?utf-8?Q?b?=" gives "ab".
    if (!(after_word && only_blanks)) out += ToUtf8(between, "");
    out += decoded;
    i += length;
    literal_start = i;
    after_word = true;
  }
  // The literal text after the last encoded word, or the whole value if it had none.
  out += ToUtf8(text.substr(literal_start), "");
  return TrimBlanks(out);
}

}  // namespace vlm::quib
