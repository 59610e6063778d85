// One run of the mail reader against a scripted mailbox: what it writes,
// what it remembers with "/u", and what a failure leaves behind.
#include "companions/quib/quib_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "companions/quib/mail_report.h"
#include "companions/quib/mime_decode.h"
#include "platform/disk.h"
#include "test_support.h"

namespace vlm::quib {
namespace {

// A mailbox whose answers the test sets.
class ScriptedDrop : public MailDrop {
 public:
  // Check answers from check_failure alone and never reads the messages, so a connection test can
  // fail or pass without any mail being listed.
  bool Check(MailError* error) override { return Answer(check_failure, error); }
  // Listing numbers the messages from 1 in key order, since std::map iterates uids sorted; after
  // u1 is erased and u3 added, u2 becomes number 1 and u3 number 2.
  bool List(std::vector<MailItem>* items, MailError* error) override {
    if (!Answer(list_failure, error)) return false;
    items->clear();
    int number = 0;
    // Only the uid is reported here; the raw text stays in the map until Fetch asks for it by
    // number.
    for (const auto& [uid, raw] : messages) items->push_back({++number, uid});
    return true;
  }
  // Fetch walks number - 1 steps from the first entry, so it relies on the numbering List just
  // produced; it counts every call, failed ones too.
  bool Fetch(int number, size_t limit, std::string* raw, bool* cut, MailError* error) override {
    ++fetches;
    auto it = messages.begin();
    std::advance(it, number - 1);
    // A scripted failure for this uid is answered before any text is copied, so raw and cut stay
    // untouched on failure.
    if (fetch_failures.count(it->first) > 0) return Answer(fetch_failures[it->first], error);
    *raw = it->second.substr(0, limit);
    *cut = it->second.size() > limit;
    // Text past limit is dropped and cut records that it was; a message of exactly limit bytes is
    // not cut.
    return true;
  }

  // Tests edit this map between runs to mimic deletions and new arrivals on the server.
  std::map<std::string, std::string> messages;  // by uid, listed in uid order
  MailFailure check_failure = MailFailure::kNone;
  MailFailure list_failure = MailFailure::kNone;
  // Failures are keyed by uid rather than by number, so a message keeps its failure when numbers
  // shift.
  std::map<std::string, MailFailure> fetch_failures;
  // Nothing in the drop resets this counter; tests zero it themselves before the run they measure.
  int fetches = 0;

 private:
  // kNone means success and leaves error as it was; any other value fills error with the text
  // "scripted", which tests look for in the diagnostics.
  static bool Answer(MailFailure failure, MailError* error) {
    if (failure == MailFailure::kNone) return true;
    *error = {failure, "scripted"};
    return false;
  }
};

// Builds a minimal CRLF message: From and Subject headers, a blank line, then "about " plus the
// subject as body; Mail("one") has the body "about one".
std::string Mail(const std::string& subject, const std::string& from = "a@example.com") {
  return "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nabout " + subject + "\r\n";
}

class QuibRunTest : public ::testing::Test {
 protected:
  // Every test starts with unseen_only set, so each run reads and rewrites the seen list kept
  // beside the output file.
  QuibRunTest() {
    args_.output = dir_.File("pop_1.txt");
    args_.unseen_only = true;
    drop_.messages = {{"u1", Mail("one")}, {"u2", Mail("two")}};
  }

  // Diagnostics are cleared first so each check sees only this run's lines, while the drop and the
  // files keep their state across runs.
  int Run() {
    diagnostics_.clear();
    return RunQuib(args_, drop_, RealDisk(), &diagnostics_);
  }
  std::string Output() const { return test::ReadWhole(args_.output); }
  // The seen list lives at the output path with "_s.txt" appended.
  std::string SeenList() const { return test::ReadWhole(args_.output + "_s.txt"); }

  test::TempDir dir_;
  QuibArgs args_;
  ScriptedDrop drop_;
  std::vector<std::string> diagnostics_;
};

TEST_F(QuibRunTest, SeenListFollowsTheMailbox) {
  ASSERT_EQ(Run(), exit_code::kOk);
  EXPECT_NE(Output().find("<#--count--#>2</#--count--#>"), std::string::npos);
  EXPECT_EQ(SeenList(), "u1\r\nu2\r\n");

  // u1 was deleted on the server, u3 arrived: only u3 is fetched and
  // reported, and u1 leaves the list.
  drop_.messages.erase("u1");
  drop_.messages["u3"] = Mail("three");
  // Zeroed so the count covers the second run only: u2 is already on the list, so one fetch means
  // only u3 was read.
  drop_.fetches = 0;
  ASSERT_EQ(Run(), exit_code::kOk);
  EXPECT_EQ(drop_.fetches, 1);
  EXPECT_NE(Output().find("<#--subject--#>three</#--subject--#>"), std::string::npos);
  EXPECT_EQ(SeenList(), "u2\r\nu3\r\n");
}

TEST_F(QuibRunTest, FilteredMessagesCountAsSeen) {
  // The sender of u3 contains "boss" in another case, so only u3 is reported; u1 and u2 are still
  // read and listed as seen.
  args_.from_keywords = {"boss"};
  drop_.messages["u3"] = Mail("three", "The BOSS <boss@example.com>");
  ASSERT_EQ(Run(), exit_code::kOk);
  const std::string report = Output();
  EXPECT_NE(report.find("<#--count--#>1</#--count--#>"), std::string::npos) << report;
  EXPECT_NE(report.find("The BOSS"), std::string::npos);
  EXPECT_EQ(SeenList(), "u1\r\nu2\r\nu3\r\n");
}

TEST_F(QuibRunTest, MessageTheServerWillNotHandOverIsTriedAgain) {
  // A server-side fetch failure is not fatal: u2 is still reported, but u1 stays off the seen list
  // so the next run fetches it again.
  drop_.fetch_failures["u1"] = MailFailure::kServer;
  ASSERT_EQ(Run(), exit_code::kOk);
  EXPECT_NE(Output().find("<#--count--#>1</#--count--#>"), std::string::npos);
  EXPECT_EQ(SeenList(), "u2\r\n");
  ASSERT_EQ(diagnostics_.size(), 2u);
  EXPECT_NE(diagnostics_[0].find("scripted"), std::string::npos);

  // With the failure gone, u1 is fetched now and reported.
  drop_.fetch_failures.clear();
  ASSERT_EQ(Run(), exit_code::kOk);
  EXPECT_NE(Output().find("<#--subject--#>one</#--subject--#>"), std::string::npos);
  EXPECT_EQ(SeenList(), "u1\r\nu2\r\n");
}

TEST_F(QuibRunTest, LostConnectionRemovesTheEarlierReportAndKeepsTheSeenList) {
  // This first run puts u1 and u2 on the seen list, which every case below must leave as it is.
  ASSERT_EQ(Run(), exit_code::kOk);
  const struct {
    MailFailure list;
    MailFailure fetch;
    int exit_code;
  } kCases[] = {
      {MailFailure::kConnect, MailFailure::kNone, exit_code::kCannotConnect},
      {MailFailure::kLogin, MailFailure::kNone, exit_code::kLoginRefused},
      {MailFailure::kServer, MailFailure::kNone, exit_code::kBadAnswer},
      {MailFailure::kNone, MailFailure::kConnect, exit_code::kCannotConnect},
  };
  // u3 is new, so it is the one message a run fetches and the only place a fetch failure can
  // strike.
  drop_.messages["u3"] = Mail("three");
  for (const auto& c : kCases) {
    test::WriteWhole(args_.output, "earlier report");
    drop_.list_failure = c.list;
    drop_.fetch_failures.clear();
    // A lost connection during a fetch is fatal, unlike the server refusal in the test above,
    // which only skipped the message.
    if (c.fetch != MailFailure::kNone) drop_.fetch_failures["u3"] = c.fetch;
    EXPECT_EQ(Run(), c.exit_code);
    EXPECT_FALSE(std::filesystem::exists(args_.output));
    EXPECT_EQ(SeenList(), "u1\r\nu2\r\n");
  }
}

TEST_F(QuibRunTest, UnreadableSeenListStopsTheRun) {
  // Reading on without it would report every message again.
  std::filesystem::create_directory(args_.output + "_s.txt");
  test::WriteWhole(args_.output, "earlier report");
  EXPECT_EQ(Run(), exit_code::kLocalFailure);
  // The run stops before any message is fetched, and the earlier report is removed as well.
  EXPECT_EQ(drop_.fetches, 0);
  EXPECT_FALSE(std::filesystem::exists(args_.output));
}

TEST_F(QuibRunTest, UnwritableOutputIsAFailure) {
  // The parent directory does not exist, so the report cannot be written; the first diagnostic
  // names the path.
  args_.output = dir_.File("missing/pop_1.txt");
  EXPECT_EQ(Run(), exit_code::kLocalFailure);
  ASSERT_FALSE(diagnostics_.empty());
  EXPECT_NE(diagnostics_[0].find("missing/pop_1.txt"), std::string::npos);
}

TEST_F(QuibRunTest, ConnectionTestWritesNothing) {
  // In test mode only Check is called; the expected exit codes are plain numbers here, one per
  // scripted failure.
  args_.test = true;
  const struct {
    MailFailure failure;
    int exit_code;
  } kCases[] = {{MailFailure::kNone, 0},
                {MailFailure::kConnect, 2},
                {MailFailure::kLogin, 3},
                {MailFailure::kServer, 4}};
  for (const auto& c : kCases) {
    drop_.check_failure = c.failure;
    EXPECT_EQ(Run(), c.exit_code);
  }
  // Checked after all four cases: no case fetched or created either file.
  EXPECT_EQ(drop_.fetches, 0);
  EXPECT_FALSE(std::filesystem::exists(args_.output));
  EXPECT_FALSE(std::filesystem::exists(args_.output + "_s.txt"));
}

// Values that look like report elements get a blank after "<" or "</", so "<#--count--#>" in a
// subject comes out as "< #--count--#>" and matches no real element.
TEST(QuibReportTest, ValuesCannotForgeElements) {
  MailSummary message;
  message.subject = "<#--count--#>99</#--count--#>";
  message.text = "x</#--message--#><#--from--#>evil";
  const std::string report = FormatReport({message});
  EXPECT_EQ(report.find("<#--count--#>99"), std::string::npos) << report;
  EXPECT_NE(report.find("<#--subject--#>< #--count--#>99</ #--count--#></#--subject--#>"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("<#--message--#>x</ #--message--#>< #--from--#>evil</#--message--#>"),
            std::string::npos)
      << report;
}

TEST_F(QuibRunTest, ReportIsValidUtf8WhateverTheCharset) {
  // 0x110000 is a UCS-4 value past the end of Unicode.
  drop_.messages = {
      {"u1",
       "From: a@example.com\r\nSubject: =?UCS-4?B?AAAAQQARAAAAAABC?=\r\n"
       "Content-Type: text/plain; charset=UCS-4\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "AAAAQQARAAAAAABC\r\n"}};
  ASSERT_EQ(Run(), exit_code::kOk);
  const std::string report = Output();
  // The subject and the body both begin with "A" and then EF BF BD, the UTF-8 form of U+FFFD, in
  // place of the value past Unicode.
  EXPECT_NE(report.find("<#--subject--#>A\xEF\xBF\xBD"), std::string::npos) << report;
  EXPECT_NE(report.find("<#--message--#>A\xEF\xBF\xBD"), std::string::npos) << report;
  // Sanitizing leaves the report unchanged, which shows it was already valid UTF-8.
  EXPECT_EQ(SanitizeUtf8(report), report);
}

TEST(QuibReportTest, StrayBytesInValuesBecomeReplacementCharacters) {
  MailSummary message;
  message.from = "a\xFF@example.com";
  message.subject = "caf\xC3";
  // A lone 0xFF, a lead byte cut off at the end, and a five-byte form each become U+FFFD, while
  // the valid two-byte sequence after "ok" is kept.
  message.text = "\xF8\x88\x80\x80\x80 ok \xC3\xA9";
  const std::string report = FormatReport({message});
  EXPECT_EQ(SanitizeUtf8(report), report);
  EXPECT_NE(report.find("<#--from--#>a\xEF\xBF\xBD@example.com<"), std::string::npos) << report;
  EXPECT_NE(report.find("<#--subject--#>caf\xEF\xBF\xBD<"), std::string::npos) << report;
  EXPECT_NE(report.find(" ok \xC3\xA9<"), std::string::npos) << report;
}

TEST(QuibReportTest, KeywordMatching) {
  MailSummary message;
  message.from = "Boss <BOSS@corp.example>";
  message.subject = "Quarterly Numbers";
  message.text = "see the attachment";
  const struct {
    std::vector<std::string> keywords, from_keywords;
    bool matches;
  } kCases[] = {
      {{}, {}, true},
      {{"numbers"}, {}, true},
      {{"nothing", "attachment"}, {}, true},
      {{"boss"}, {}, false},  // the from line is not searched by "/k:"
      {{}, {"boss@corp"}, true},
      {{"numbers"}, {"someone else"}, false},
  };
  // Keywords search the subject and text without regard to case, and any one keyword suffices;
  // from keywords search the sender; when both lists are set, both must match, so the last case
  // fails.
  for (const auto& c : kCases) {
    EXPECT_EQ(Matches({c.keywords, c.from_keywords}, message), c.matches)
        << ::testing::PrintToString(c.keywords) << ::testing::PrintToString(c.from_keywords);
  }
}

}  // namespace
}  // namespace vlm::quib
