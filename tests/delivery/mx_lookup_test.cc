// Parsing of DNS answers to MX queries, on answers laid out byte by byte as
// a resolver receives them (with name compression); no network.
#include "delivery/mx_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vlm {
namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes* out, unsigned value) {
  out->push_back(static_cast<unsigned char>(value >> 8));
  out->push_back(static_cast<unsigned char>(value & 0xFF));
}

// Labels of `name`, then either a pointer to `pointer` or the root label.
Bytes Name(const std::string& name, int pointer = -1) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<unsigned char>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start),
               name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  if (pointer >= 0) {
    Put16(&out, 0xC000u | static_cast<unsigned>(pointer));
  } else {
    out.push_back(0);
  }
  return out;
}

struct Answer {
  unsigned type;
  unsigned preference;
  Bytes exchange;
};

constexpr int kQuestionName = 12;  // where the question's name starts

Bytes Response(unsigned rcode, std::initializer_list<Answer> answers) {
  Bytes out;
  Put16(&out, 0x1234);          // id
  Put16(&out, 0x8180 | rcode);  // response, recursion desired and available
  Put16(&out, 1);
  Put16(&out, static_cast<unsigned>(answers.size()));
  Put16(&out, 0);
  Put16(&out, 0);
  const Bytes question = Name("example.com");
  out.insert(out.end(), question.begin(), question.end());
  Put16(&out, 15);  // MX
  Put16(&out, 1);   // IN
  for (const Answer& answer : answers) {
    Put16(&out, 0xC000 | kQuestionName);
    Put16(&out, answer.type);
    Put16(&out, 1);
    Put16(&out, 0);
    Put16(&out, 3600);
    Put16(&out, static_cast<unsigned>(answer.exchange.size() + 2));
    Put16(&out, answer.preference);
    out.insert(out.end(), answer.exchange.begin(), answer.exchange.end());
  }
  return out;
}

std::vector<std::string> Hosts(const std::vector<MxRecord>& records) {
  std::vector<std::string> hosts;
  for (const MxRecord& record : records) {
    hosts.push_back(std::to_string(record.preference) + " " + record.host);
  }
  return hosts;
}

TEST(MxAnswer, RecordsComeInPreferenceOrder) {
  const Bytes answer = Response(0, {{15, 20, Name("mx2", kQuestionName)},
                                    {15, 10, Name("mx1.example.com")},
                                    {15, 20, Name("backup.example.net")},
                                    {5, 0, Name("alias.example.com")}});  // a CNAME is not an MX
  std::vector<MxRecord> records;
  ASSERT_TRUE(ParseMxAnswer(answer.data(), answer.size(), &records));
  EXPECT_EQ(Hosts(records), (std::vector<std::string>{"10 mx1.example.com", "20 mx2.example.com",
                                                      "20 backup.example.net"}));
}

TEST(MxAnswer, FailuresAndDomainsWithoutMail) {
  std::vector<MxRecord> records;
  const Bytes missing = Response(3, {});  // NXDOMAIN
  EXPECT_FALSE(ParseMxAnswer(missing.data(), missing.size(), &records));

  const Bytes whole = Response(0, {{15, 10, Name("mx1.example.com")}});
  EXPECT_FALSE(ParseMxAnswer(whole.data(), whole.size() - 6, &records));  // cut short

  Bytes looping = Response(0, {{15, 10, Name("mx1", 0)}});
  const size_t pointer = looping.size() - 2;
  looping[pointer + 1] = static_cast<unsigned char>(pointer);  // points at itself
  EXPECT_FALSE(ParseMxAnswer(looping.data(), looping.size(), &records));

  const Bytes null_mx = Response(0, {{15, 0, Name("")}});
  ASSERT_TRUE(ParseMxAnswer(null_mx.data(), null_mx.size(), &records));
  EXPECT_TRUE(records.empty());

  std::string hosts;
  EXPECT_FALSE(LookupMailExchangers("", ',', &hosts));
}

}  // namespace
}  // namespace vlm
