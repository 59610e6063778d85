// Mail-exchanger lookup: the DNS MX records of a domain, preferred host
// first. The answer parsing is separate so that it can be tried on recorded
// answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vlm {

struct MxRecord {
  int preference = 0;
  std::string host;
};

// Parses the answer to an MX query as the resolver returns it. False when
// the answer is malformed or reports an error; the records come sorted by
// preference (equal preferences keep their order), without the "." of a
// domain that accepts no mail.
bool ParseMxAnswer(const unsigned char* answer, size_t size, std::vector<MxRecord>* records);

// The exchangers of `domain`, preferred first, joined with `separator`.
// False when the lookup failed or found none.
bool LookupMailExchangers(const std::string& domain, char separator, std::string* hosts);

}  // namespace vlm
