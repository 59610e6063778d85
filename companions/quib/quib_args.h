// The command line of quib: server, user name, password, output file, then
// options ("/t" connection test, "/u" only unreported messages, "/k:" and
// "/f:" keyword filters). User name and password come as Base64 of one
// random byte followed by the text; the keyword lists as plain Base64.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlm::quib {

struct ServerAddress {
  bool secure = false;  // POP3 over TLS
  std::string host;     // IPv6 literals keep their brackets
  int port = 110;
  // "pop3://host:port" or "pop3s://host:port".
  std::string Url() const;
};

// "host", "host:port", "pop3://host[:port]" or "pop3s://host[:port]"; port
// 110 by default, 995 for pop3s; port 995 alone also means TLS. Host names
// hold letters, digits, ".", "-" and "_" only, so nothing can reach the
// request but the address.
bool ParseServer(std::string_view text, ServerAddress* server, std::string* error);

// The credential text behind its random first byte; false when the
// argument is not Base64 or holds nothing.
bool DecodeCredential(std::string_view encoded, std::string* text);

// The comma-separated keywords of `text`, trimmed and lower-cased (A-Z
// only), empty pieces dropped.
std::vector<std::string> SplitKeywords(std::string_view text);

struct QuibArgs {
  ServerAddress server;
  std::string user;
  std::string password;
  std::string output;
  bool test = false;                       // "/t"
  bool unseen_only = false;                // "/u"
  std::vector<std::string> keywords;       // "/k:", matched in subject and text
  std::vector<std::string> from_keywords;  // "/f:", matched in the from line
};

// `args` without the program name. Options are matched without regard to
// letter case; an unknown option is an error.
bool ParseArgs(const std::vector<std::string>& args, QuibArgs* parsed, std::string* error);

}  // namespace vlm::quib
