/*
 * Turns a DNS MX answer into mail exchanger hosts ordered by preference. LookupMailExchangers
 * queries the domain with its own resolver state, passes the raw reply to ParseMxAnswer and joins
 * the sorted host names with the caller's separator.
 */
#include "delivery/mx_lookup.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <vector>

namespace vlm {

bool ParseMxAnswer(const unsigned char* answer, size_t size, std::vector<MxRecord>* records) {
  records->clear();
  ns_msg message;
  if (size > NS_MAXMSG || ns_initparse(answer, static_cast<int>(size), &message) != 0) return false;
  if (ns_msg_getflag(message, ns_f_rcode) != ns_r_noerror) return false;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    // A single unparsable record fails the whole answer, while records that are not MX or not IN
    // are skipped.
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) return false;
    if (ns_rr_type(record) != ns_t_mx || ns_rr_class(record) != ns_c_in) continue;
    // MX data is a two-byte preference followed by the exchanger name, so fewer than three bytes
    // cannot hold both.
    if (ns_rr_rdlen(record) < 3) return false;
    const unsigned char* data = ns_rr_rdata(record);
    char host[NS_MAXDNAME];
    // The name is uncompressed against the whole message because it may point back into earlier
    // names.
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 2, host, sizeof host) <
        0) {
      return false;
    }
    std::string name = host;
    if (name.empty() || name == ".") continue;  // "no mail here"
    records->push_back({static_cast<int>(ns_get16(data)), std::move(name)});
  }
  // A stable sort keeps the server's order among hosts of equal preference.
  std::stable_sort(records->begin(), records->end(), [](const MxRecord& a, const MxRecord& b) {
    return a.preference < b.preference;
  });
  return true;
}

bool LookupMailExchangers(const std::string& domain, char separator, std::string* hosts) {
  hosts->clear();
  if (domain.empty()) return false;
  struct __res_state state {};
  if (res_ninit(&state) != 0) return false;
  std::vector<unsigned char> answer(NS_MAXMSG);
  const int size = res_nquery(&state, domain.c_str(), ns_c_in, ns_t_mx, answer.data(),
                              static_cast<int>(answer.size()));
  res_nclose(&state);
  if (size <= 0) return false;
  std::vector<MxRecord> records;
  // The reported length can exceed the buffer when the reply was truncated, so it is capped at the
  // buffer size.
  if (!ParseMxAnswer(answer.data(), std::min(static_cast<size_t>(size), answer.size()), &records)) {
    return false;
  }
  for (const MxRecord& record : records) {
    if (!hosts->empty()) *hosts += separator;
    *hosts += record.host;
  }
  return !hosts->empty();
}

}  // namespace vlm
