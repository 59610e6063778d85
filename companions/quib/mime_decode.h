// Decoding what a mail message carries: transfer encodings, encoded words
// in headers and character sets. Everything comes out as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vlm::quib {

// Base64 as mail bodies carry it: bytes outside the alphabet (line ends,
// stray blanks) are skipped, decoding stops at the first "=".
std::string DecodeBase64Lenient(std::string_view text);
// Base64 as our own command lines carry it: only the alphabet, line ends
// and correct padding; false on anything else.
bool DecodeBase64Strict(std::string_view text, std::string* data);

// Quoted-printable body text: "=XX" escapes, soft line breaks, trailing
// blanks of each line dropped. A malformed "=" stays as it is.
std::string DecodeQuotedPrintable(std::string_view text);

// `bytes` in `charset` as UTF-8. UTF-8, US-ASCII, ISO-8859-1 are converted
// here, other charsets through iconv; an unknown charset or a broken
// sequence never loses the rest of the text (bad bytes become U+FFFD).
std::string ToUtf8(std::string_view bytes, std::string_view charset);
// Replaces every byte that is not part of a well-formed UTF-8 sequence.
std::string SanitizeUtf8(std::string_view text);

// A header value as a reader sees it: unfolded, encoded words ("=?cs?B?..?="
// and "=?cs?Q?..?=") decoded, blanks between adjacent encoded words
// dropped, ends trimmed. Bytes outside encoded words are taken as UTF-8.
std::string DecodeHeaderValue(std::string_view raw);

}  // namespace vlm::quib
