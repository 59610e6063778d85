// Web addresses: the split into scheme, host, port and path that the HTTP
// request and the descriptions use, and the normalisation the URL dialogs
// apply before an address is stored. Only http and https are addresses here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm {

struct UrlParts {
  std::string scheme;    // "http" or "https", lower case
  std::string userinfo;  // "user:password" before an "@", usually empty
  std::string host;      // a bracketed IPv6 literal keeps its brackets
  int port = 0;          // the scheme's default when none is written
  std::string path;      // from the first "/" (or "?"), query included, fragment left out
};

// Splits "scheme://[userinfo@]host[:port][path][?query][#fragment]". False
// when there is no "://", the scheme is neither http nor https, the host is
// empty, holds blanks or control bytes or is longer than `max_host`, or the
// port is not a number from 1 to 65535. The path starts with "/" ("/" when
// none is written).
bool SplitUrl(std::string_view url, size_t max_host, UrlParts* parts);

// The address again, with the port only when it is not the scheme's default.
std::string JoinUrl(const UrlParts& parts);

// The dialogs' normalisation: every "\" becomes "/", and when neither "http:"
// nor "https:" occurs (letter case aside) leading "/" are stripped and
// "http://" is put in front.
std::string NormalizeUrl(std::string_view url);

// The dialogs' host limit.
inline constexpr size_t kDialogHostLimit = 199;

// The URL dialog's check: 0 with the normalised address, or the id of the
// message to show (103 empty address, 175 address that does not split).
int CheckDialogUrl(std::string_view url, std::string* normalized);

}  // namespace vlm
