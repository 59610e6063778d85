// The SMTP exchange against a scripted peer: refusals, authentication and
// its steering, recipients, data, multi-line replies, broken connections.
#include "delivery/smtp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "delivery/script_server.h"

namespace vlm {
namespace {

using test::HangUp;
using test::Hear;
using test::HearData;
using test::Pause;
using test::Say;
using test::Script;
using test::ScriptServer;

using Calls = std::vector<std::pair<int, std::string>>;

// Records every hook call; OnRejected answers from a queue (then 0).
class Probe : public SmtpConnection {
 public:
  using SmtpConnection::AuthLogin;
  // Each hook appends here, in call order, so tests can compare sequences of codes.
  Calls rejected;
  Calls errors;
  // A queue consumed from the front; when empty, OnRejected answers 0. The cases below show 0
  // giving up, 1 starting the authentication over, and 334 returning that code.
  std::vector<int> rejected_answers;
  std::vector<std::pair<size_t, size_t>> progress;
  std::vector<std::string> replies;
  bool keep_going = true;

 protected:
  int OnRejected(int code, const std::string& text) override {
    rejected.emplace_back(code, text);
    if (rejected_answers.empty()) return 0;
    const int answer = rejected_answers.front();
    rejected_answers.erase(rejected_answers.begin());
    return answer;
  }
  int OnError(int code, const std::string& text) override {
    errors.emplace_back(code, text);
    return 0;
  }
  // Receives each whole reply, multi-line ones joined by CRLF, without the final line end.
  void OnReply(const std::string&, int, const std::string& text) override {
    replies.push_back(text);
  }
  bool OnProgress(const std::string&, size_t sent, size_t total) override {
    progress.emplace_back(sent, total);
    // Returning false aborts the command under way; see LongCommandsReportProgressAndCanBeAborted.
    return keep_going;
  }
};

// Reduces calls to their codes so expectations compare numbers only.
std::vector<int> Codes(const Calls& calls) {
  std::vector<int> codes;
  for (const auto& call : calls) codes.push_back(call.first);
  return codes;
}

// Concatenates fragments in order into one connection's script.
Script Join(std::initializer_list<Script> parts) {
  Script all;
  for (const Script& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The EHLO reply advertises nothing, yet a probe with a user still sends AUTH LOGIN after it, as
// AuthLoginAnswersEitherStyleOfPrompt shows.
const Script kGreeting = {Say("220 peer ready\r\n"), Hear("EHLO tester"), Say("250 peer\r\n")};
const Script kQuit = {Hear("QUIT"), Say("221 bye\r\n")};
// Ends after the password line, so each use appends the verdict it needs.
const Script kLogin = {Hear("AUTH LOGIN"), Say("334 VXNlcm5hbWU6\r\n"), Hear("dXNlcg=="),
                       Say("334 UGFzc3dvcmQ6\r\n"), Hear("c2VjcmV0")};

// The To entry has an empty display name, and the subject and one text part are enough for Send.
MailMessage Letter() {
  MailMessage message;
  message.set_from({"Sender", "from@example.com"});
  message.set_to({"", "to@example.com"});
  message.set_subject("Hi");
  MessagePart part;
  part.text = "Hello";
  message.AddPart(part);
  return message;
}

class SmtpExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetHostNameSource([] { return std::string("tester"); });
  }
  void TearDown() override { SetHostNameSource(previous_); }
  // Connect runs the greeting and hello, and authenticates when a user is set.
  bool Open(Probe& probe, ScriptServer& server) {
    probe.set_port(server.port());
    return probe.Connect("127.0.0.1");
  }

 private:
  HostNameSource previous_ = nullptr;
};

TEST_F(SmtpExchange, RefusedGreetingFailsWithoutHello) {
  ScriptServer server(Script{Say("554 no service here\r\n")});
  Probe probe;
  EXPECT_FALSE(Open(probe, server));
  // The error carries the reply code and its text without the line end, and no EHLO is sent.
  EXPECT_EQ(probe.errors, (Calls{{554, "554 no service here"}}));
  server.Finish();
  EXPECT_TRUE(server.heard().empty());
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
}

// 502 to EHLO makes the connection retry with HELO. The set user does not trigger AUTH there: the
// script expects QUIT next and would record any other line.
TEST_F(SmtpExchange, RefusedEhloFallsBackToHeloWithoutAuthentication) {
  ScriptServer server(Join({{Say("220 peer\r\n"), Hear("EHLO tester"), Say("502 5.5.1 what?\r\n"),
                             Hear("HELO tester"), Say("250 hello\r\n")},
                            kQuit}));
  Probe probe;
  probe.set_user("user");
  ASSERT_TRUE(Open(probe, server));
  EXPECT_TRUE(probe.connected());
  EXPECT_FALSE(probe.extended());
  probe.Close();
  server.Finish();
  EXPECT_EQ(server.heard(), (std::vector<std::string>{"EHLO tester", "HELO tester", "QUIT"}));
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
}

TEST_F(SmtpExchange, AuthLoginAnswersEitherStyleOfPrompt) {
  // "Username:"/"Password:" and the SASL draft's "User Name\0"/"Password\0".
  const std::pair<const char*, const char*> prompts[] = {{"VXNlcm5hbWU6", "UGFzc3dvcmQ6"},
                                                         {"VXNlciBOYW1lAA==", "UGFzc3dvcmQA"}};
  // Each prompt pair gets its own server and probe; both must succeed with no OnError call.
  for (const auto& [user_prompt, password_prompt] : prompts) {
    ScriptServer server(
        Join({kGreeting,
              {Hear("AUTH LOGIN"), Say(std::string("334 ") + user_prompt + "\r\n"),
               Hear("dXNlcg=="), Say(std::string("334 ") + password_prompt + "\r\n"),
               Hear("c2VjcmV0"), Say("235 welcome\r\n")},
              kQuit}));
    Probe probe;
    probe.set_user("user");
    probe.set_password("secret");
    ASSERT_TRUE(Open(probe, server));
    probe.Close();
    server.Finish();
    EXPECT_TRUE(server.errors().empty()) << user_prompt << ": " << server.errors()[0];
    EXPECT_TRUE(probe.errors.empty());
  }
}

TEST_F(SmtpExchange, AuthLoginOutcomesAndOnRejectedSteering) {
  struct Case {
    const char* name;
    Script exchange;           // after the greeting, before QUIT
    std::vector<int> answers;  // OnRejected's answers in turn
    int result;
    std::vector<int> rejected;
    std::vector<int> errors;
  };
  // After 535, answer 0 returns 535 through OnRejected and then OnError, and 1 restarts the whole
  // login to success. 334 returns 334 as an error without sending more. A 504 to AUTH LOGIN goes
  // only to OnRejected. An unrecognized 334 prompt goes only to OnError, with nothing answered.
  const Case cases[] = {
      {"accepted", Join({kLogin, {Say("235 ok\r\n")}}), {}, 0, {}, {}},
      {"535 given up", Join({kLogin, {Say("535 bad\r\n")}}), {0}, 535, {535}, {535}},
      {"535 started again",
       Join({kLogin, {Say("535 bad\r\n")}, kLogin, {Say("235 ok\r\n")}}),
       {1},
       0,
       {535},
       {}},
      {"535 continued with an odd prompt",
       Join({kLogin, {Say("535 bad\r\n")}}),
       {334},
       334,
       {535},
       {334}},
      {"AUTH LOGIN refused",
       {Hear("AUTH LOGIN"), Say("504 unknown mechanism\r\n")},
       {},
       504,
       {504},
       {}},
      {"unknown prompt", {Hear("AUTH LOGIN"), Say("334 Zm9vOg==\r\n")}, {}, 334, {}, {334}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(Join({kGreeting, c.exchange, kQuit}));
    Probe probe;
    // Setting the user after Connect keeps the login out of connecting, so AuthLogin, made public
    // by the using-declaration, runs on its own.
    ASSERT_TRUE(Open(probe, server));  // no user yet: no authentication at connect
    probe.set_user("user");
    probe.set_password("secret");
    probe.rejected_answers = c.answers;
    EXPECT_EQ(probe.AuthLogin(), c.result);
    EXPECT_EQ(Codes(probe.rejected), c.rejected);
    EXPECT_EQ(Codes(probe.errors), c.errors);
    probe.Close();
    server.Finish();
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
}

TEST_F(SmtpExchange, MailFromRefusedWith530AuthenticatesOnce) {
  // A refused login at connect does not fail Connect; OnRejected gets 503 and answers 0.
  const Script refused_login = {Hear("AUTH LOGIN"), Say("503 not yet\r\n")};  // at connect
  {
    ScriptServer server(
        Join({kGreeting,
              refused_login,
              {Hear("MAIL FROM: <from@example.com>"), Say("530 auth first\r\n")},
              kLogin,
              {Say("235 ok\r\n"), Hear("MAIL FROM: <from@example.com>"), Say("250 ok\r\n"),
               Hear("RCPT TO: <to@example.com>"), Say("250 ok\r\n"), Hear("DATA"),
               Say("354 go\r\n"), HearData(), Say("250 queued\r\n")},
              kQuit}));
    Probe probe;
    probe.set_user("user");
    probe.set_password("secret");
    ASSERT_TRUE(Open(probe, server));
    MailMessage letter = Letter();
    EXPECT_EQ(probe.Send(letter), 0);
    probe.Close();
    server.Finish();
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
  {
    // Still refused after authenticating: not asked again.
    ScriptServer server(Join({kGreeting,
                              refused_login,
                              {Hear("MAIL FROM:"), Say("530 auth first\r\n")},
                              kLogin,
                              {Say("235 ok\r\n"), Hear("MAIL FROM:"), Say("530 still no\r\n")},
                              kQuit}));
    Probe probe;
    probe.set_user("user");
    probe.set_password("secret");
    ASSERT_TRUE(Open(probe, server));
    MailMessage letter = Letter();
    // A second 530 after logging in is returned and reported once; a second AUTH LOGIN would break
    // the script.
    EXPECT_EQ(probe.Send(letter), 530);
    EXPECT_EQ(Codes(probe.errors), (std::vector<int>{530}));
    probe.Close();
    server.Finish();
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
}

// Recipients are tried in order: the first To, the added To, then the blind one.
TEST_F(SmtpExchange, RefusedRecipientsAreSkippedUntilNoneIsLeft) {
  MailMessage letter = Letter();
  letter.AddTo({"Second", "second@example.com"});
  letter.AddBlind({"", "blind@example.com"});
  {
    ScriptServer server(
        Join({kGreeting,
              {Hear("MAIL FROM:"), Say("250 ok\r\n"), Hear("RCPT TO: <to@example.com>"),
               Say("550 no such user\r\n"), Hear("RCPT TO: <second@example.com>"),
               Say("251 forwarded\r\n"), Hear("RCPT TO: <blind@example.com>"), Say("550 no\r\n"),
               Hear("DATA"), Say("354 go\r\n"), HearData(), Say("250 queued\r\n")},
              kQuit}));
    Probe probe;
    ASSERT_TRUE(Open(probe, server));
    EXPECT_EQ(probe.Send(letter), 0);
    // 550 refusals are skipped through OnRejected, while 251 counts as accepted, so DATA follows
    // because one recipient remains.
    EXPECT_EQ(Codes(probe.rejected), (std::vector<int>{550, 550}));
    probe.Close();
    server.Finish();
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
  {
    ScriptServer server(
        Join({kGreeting,
              {Hear("MAIL FROM:"), Say("250 ok\r\n"), Hear("RCPT TO:"), Say("550 no\r\n"),
               Hear("RCPT TO:"), Say("550 no\r\n"), Hear("RCPT TO:"), Say("553 never\r\n")},
              kQuit}));
    Probe probe;
    ASSERT_TRUE(Open(probe, server));
    // When every recipient is refused, the last code (553) is returned and reported through
    // OnError.
    EXPECT_EQ(probe.Send(letter), 553);
    EXPECT_EQ(Codes(probe.errors), (std::vector<int>{553}));
    probe.Close();
    server.Finish();  // no DATA was sent: the script would have flagged it
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
}

TEST_F(SmtpExchange, RefusedDataOrMessage) {
  const Script envelope = {Hear("MAIL FROM:"), Say("250 ok\r\n"), Hear("RCPT TO:"),
                           Say("250 ok\r\n"), Hear("DATA")};
  // DATA refused outright, or the message refused after its data: either way the code is returned
  // and reported once.
  const std::pair<Script, int> cases[] = {
      {{Say("554 no data today\r\n")}, 554},
      {{Say("354 go\r\n"), HearData(), Say("552 too big\r\n")}, 552},
  };
  for (const auto& [tail, code] : cases) {
    ScriptServer server(Join({kGreeting, envelope, tail, kQuit}));
    Probe probe;
    ASSERT_TRUE(Open(probe, server));
    MailMessage letter = Letter();
    EXPECT_EQ(probe.Send(letter), code);
    EXPECT_EQ(Codes(probe.errors), (std::vector<int>{code}));
    probe.Close();
    server.Finish();
    EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
  }
}

TEST_F(SmtpExchange, MultiLineReplyIsReadWholeEvenWhenItArrivesInPieces) {
  ScriptServer server(
      Join({{Say("220-peer\r\n220 ready\r\n"), Hear("EHLO tester"), Say("250-peer\r\n"), Pause(300),
             Say("250-AUTH LOGIN\r\n250 SIZE 1000\r\n")},
            kLogin,
            {Say("235 ok\r\n")},
            kQuit}));
  Probe probe;
  probe.set_user("user");
  probe.set_password("secret");
  ASSERT_TRUE(Open(probe, server));
  ASSERT_GE(probe.replies.size(), 2u);
  EXPECT_EQ(probe.replies[0], "220-peer\r\n220 ready");
  // The lines are joined by CRLF, with the final line end removed.
  EXPECT_EQ(probe.replies[1], "250-peer\r\n250-AUTH LOGIN\r\n250 SIZE 1000");
  EXPECT_TRUE(probe.errors.empty());
  EXPECT_TRUE(probe.rejected.empty());
  probe.Close();
  server.Finish();
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
}

TEST_F(SmtpExchange, ServerClosingMidReplyIsNeverSuccess) {
  {
    // A reply cut to "25" by the hang-up gives -1 and an OnError code of 0, never the success of a
    // 250.
    ScriptServer server(Join({kGreeting, {Hear("MAIL FROM:"), Say("25"), HangUp()}}));
    Probe probe;
    ASSERT_TRUE(Open(probe, server));
    MailMessage letter = Letter();
    EXPECT_EQ(probe.Send(letter), -1);
    EXPECT_EQ(probe.LastReply(), "25");
    EXPECT_EQ(Codes(probe.errors), (std::vector<int>{0}));
  }
  {
    // A hang-up before any greeting fails Connect with code 0.
    ScriptServer server(Script{HangUp()});
    Probe probe;
    EXPECT_FALSE(Open(probe, server));
    EXPECT_EQ(Codes(probe.errors), (std::vector<int>{0}));
  }
}

// The reply time-out of 1 ends before the 1500 ms pause does.
TEST_F(SmtpExchange, ReplyTimeOutBreaksTheExchangeAndSkipsQuit) {
  ScriptServer server(Join({kGreeting, {Hear("MAIL FROM:"), Pause(1500)}}));
  Probe probe;
  probe.set_reply_timeout(1);
  ASSERT_TRUE(Open(probe, server));
  MailMessage letter = Letter();
  EXPECT_EQ(probe.Send(letter), -1);
  // A timed-out reply drops the connection and OnError gets -1. Close then sends no QUIT; after
  // the pause, the script would record any further line as unexpected.
  EXPECT_FALSE(probe.connected());
  EXPECT_EQ(Codes(probe.errors), (std::vector<int>{-1}));
  probe.Close();
  server.Finish();
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];  // no QUIT arrived
}

// A peer that greets, offers AUTH LOGIN and answers every other line with the
// user-name prompt, as a broken or hostile server may; counts what it heard.
class PromptingPeer {
 public:
  // The peer waits up to 5 seconds for one client, then serves it for up to 10 seconds.
  PromptingPeer() {
    listener_ = test::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~PromptingPeer() {
    // The join waits for the client to close or for those 10 seconds to pass.
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int lines() const { return lines_; }

 private:
  void Run() {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto say = [fd](const char* text) { ::send(fd, text, std::strlen(text), MSG_NOSIGNAL); };
    say("220 peer\r\n");
    std::string pending;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      // Every complete line is handled and then erased with its CRLF, while a partial line stays
      // for the next recv.
      for (size_t end; (end = pending.find("\r\n")) != std::string::npos;
           pending.erase(0, end + 2)) {
        ++lines_;
        const std::string line = pending.substr(0, end);
        // rfind with position 0 tests only whether the line starts with EHLO.
        if (line.rfind("EHLO", 0) == 0) {
          say("250-peer\r\n250 AUTH LOGIN\r\n");
        } else if (line == "QUIT") {
          say("221 bye\r\n");
        } else {
          // Every other line, answers to the prompt included, gets the user-name prompt again.
          say("334 VXNlcm5hbWU6\r\n");
        }
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Atomic because the test thread reads the count while the peer thread raises it.
  std::atomic<int> lines_{0};
};

TEST_F(SmtpExchange, ServerThatPromptsForeverCannotHoldTheSender) {
  PromptingPeer peer;
  Probe probe;
  probe.set_port(peer.port());
  probe.set_user("user");
  probe.set_password("secret");
  // Six restarts are allowed, yet the connection must give up well within 5 seconds and 40 lines;
  // its failure text names the repeated prompt after the user name.
  probe.rejected_answers = {1, 1, 1, 1, 1, 1};
  const auto started = std::chrono::steady_clock::now();
  probe.Connect("127.0.0.1");
  MailMessage letter = Letter();
  EXPECT_NE(probe.Send(letter), 0);
  probe.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_LT(peer.lines(), 40);
  EXPECT_NE(probe.failure().find("more than the user name"), std::string::npos) << probe.failure();
}

TEST_F(SmtpExchange, MessageTimeLimitBreaksASlowButAnsweringPeer) {
  // Each reply comes within its own time-out, but the message as a whole
  // takes longer than the limit.
  Script slow = kGreeting;
  // One MAIL FROM and five RCPT TO, each answered after 400 ms.
  for (int i = 0; i < 6; ++i) {
    slow.push_back(Hear(i == 0 ? "MAIL FROM:" : "RCPT TO:"));
    slow.push_back(Pause(400));
    slow.push_back(Say("250 ok\r\n"));
  }
  ScriptServer server(slow);
  Probe probe;
  // With a limit of 1 second, about three slow replies exceed it. The exchange breaks mid-script,
  // so the server's errors are not checked.
  probe.set_time_limit(1);
  ASSERT_TRUE(Open(probe, server));
  MailMessage letter = Letter();
  for (int i = 0; i < 5; ++i) letter.AddTo({"", "more" + std::to_string(i) + "@example.com"});
  EXPECT_EQ(probe.Send(letter), -1);
  EXPECT_NE(probe.failure().find("took longer than 1 seconds"), std::string::npos)
      << probe.failure();
  probe.Close();
}

TEST_F(SmtpExchange, LongCommandsReportProgressAndCanBeAborted) {
  const Script envelope = {Hear("MAIL FROM:"), Say("250 ok\r\n"), Hear("RCPT TO:"),
                           Say("250 ok\r\n"),  Hear("DATA"),      Say("354 go\r\n")};
  MailMessage letter = Letter();
  MessagePart big;
  big.text = std::string(3000, 'x');
  big.encoding = TransferEncoding::kBase64;
  letter.AddPart(big);
  {
    // HearData strips the 5-byte "\r\n.\r\n" terminator, so total adds it back.
    ScriptServer server(Join({kGreeting, envelope, {HearData(), Say("250 ok\r\n")}, kQuit}));
    Probe probe;
    ASSERT_TRUE(Open(probe, server));
    EXPECT_EQ(probe.Send(letter), 0);
    probe.Close();
    server.Finish();
    ASSERT_EQ(server.data().size(), 1u);
    const size_t total = server.data()[0].size() + 5;
    // Progress is reported once per 1024 bytes sent, plus once for a shorter last block. A total
    // of 5000 would give 5 reports, from (1024, 5000) to (5000, 5000).
    ASSERT_EQ(probe.progress.size(), (total + 1023) / 1024);
    EXPECT_EQ(probe.progress.front(), std::make_pair(size_t{1024}, total));
    EXPECT_EQ(probe.progress.back(), std::make_pair(total, total));
  }
  {
    ScriptServer server(Join({kGreeting, envelope}));
    Probe probe;
    // Answering false at the first report stops the data, returns -1 and drops the connection.
    probe.keep_going = false;
    ASSERT_TRUE(Open(probe, server));
    EXPECT_EQ(probe.Send(letter), -1);
    EXPECT_EQ(probe.progress.size(), 1u);
    EXPECT_FALSE(probe.connected());
  }
}

TEST_F(SmtpExchange, SendNeedsASenderAndARecipient) {
  MailMessage no_sender;
  no_sender.set_to({"", "to@example.com"});
  MailMessage no_recipient;
  no_recipient.set_from({"", "from@example.com"});
  MailMessage only_more_to;  // an additional To recipient is enough
  only_more_to.set_from({"", "from@example.com"});
  only_more_to.AddTo({"", "to@example.com"});

  ScriptServer server(Join(
      {kGreeting,
       {Hear("MAIL FROM: <from@example.com>"), Say("250 ok\r\n"), Hear("RCPT TO: <to@example.com>"),
        Say("250 ok\r\n"), Hear("DATA"), Say("554 enough\r\n")},
       kQuit}));
  Probe probe;
  ASSERT_TRUE(Open(probe, server));
  // The first two messages fail before sending anything, since the script's first command is MAIL
  // FROM for the third message.
  EXPECT_EQ(probe.Send(no_sender), -1);
  EXPECT_EQ(probe.Send(no_recipient), -1);
  // 554 to DATA ends that message; the code shows the exchange reached DATA.
  EXPECT_EQ(probe.Send(only_more_to), 554);
  probe.Close();
  server.Finish();
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
}

TEST_F(SmtpExchange, LineEndsInAddressesCannotInjectCommands) {
  MailMessage letter = Letter();
  // The line end inside the address is removed, so the rest arrives within the same RCPT line, and
  // the peer's 501 is returned.
  letter.set_to({"", "to@example.com>\r\nRCPT TO: <evil@example.com"});
  ScriptServer server(Join(
      {kGreeting,
       {Hear("MAIL FROM:"), Say("250 ok\r\n"),
        Hear("RCPT TO: <to@example.com>RCPT TO: <evil@example.com>"), Say("501 bad address\r\n")},
       kQuit}));
  Probe probe;
  ASSERT_TRUE(Open(probe, server));
  EXPECT_EQ(probe.Send(letter), 501);
  probe.Close();
  server.Finish();
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
}

// The EHLO reply offers no STARTTLS, so required TLS fails Connect with a failure naming it. QUIT
// is still sent, as the script expects it.
TEST_F(SmtpExchange, RequiredStartTlsThatIsNotOfferedFails) {
  ScriptServer server(Join({kGreeting, kQuit}));
  Probe probe;
  probe.set_tls({TlsMode::kStartTls, ""});
  EXPECT_FALSE(Open(probe, server));
  EXPECT_NE(probe.failure().find("STARTTLS"), std::string::npos) << probe.failure();
  server.Finish();
  EXPECT_TRUE(server.errors().empty()) << server.errors()[0];
}

TEST_F(SmtpExchange, RefusedConnectionFailsConnect) {
  Probe probe;
  // Nothing listens on this port, so Connect fails and records a failure text.
  probe.set_port(test::RefusingPort());
  EXPECT_FALSE(probe.Connect("127.0.0.1"));
  EXPECT_FALSE(probe.failure().empty());
}

}  // namespace
}  // namespace vlm
