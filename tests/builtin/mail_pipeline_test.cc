// Notifications whose sender is the e-mail or the SMS plug-in, run by the
// engine from gathering to delivery: the example source gathers, the registry
// calls the built-in senders, and the messages reach a real SMTP peer
// (aiosmtpd on 127.0.0.1, certificate made for the run) through the mail
// server setting, where Python's email package reads them back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "builtin/builtin_context.h"
#include "builtin/builtin_table.h"
#include "delivery/peer_process.h"
#include "delivery/script_server.h"
#include "engine/engine.h"
#include "platform/messages.h"
#include "test_support.h"

namespace vlm {
namespace {

namespace fs = std::filesystem;
using test::At;

// Key of the example source that plugin.xml registers in SetUp; it gathers the <text> of its
// configuration.
constexpr char kExampleSourceKey[] = "6D0C1F1E-4C55-4E57-8E0B-1D7B7D6B8F01";
constexpr char kSmsSenderKey[] = "B2556B03-455C-40a9-8CBF-E8C04E59A0FE";
// The formatter key that WithTextFormatter answers itself instead of passing it to the registry.
constexpr char kTextFormatter[] = "text";

// ---- the aiosmtpd peer and the reading of what it received ----------------

struct Received {
  // Filled from the .env file; "tls" and "login" record how the peer was reached.
  std::map<std::string, std::string> envelope;  // "from", "to", "tls", "login"
  std::map<std::string, std::string> headers;
  std::vector<std::string> types;   // content type of each MIME part
  std::vector<std::string> bodies;  // decoded body of each leaf part
  // Stays -1 unless check_mail.py reports a defects line, so expecting 0 also catches a missing
  // report.
  int defects = -1;
};

// One saved message: its envelope, and check_mail.py's account of it.
Received ReadMessage(const std::string& base) {
  Received received;
  std::istringstream envelope(test::ReadWhole(base + ".env"));
  std::string key;
  std::string value;
  // >> reads the first word as the key; getline takes the rest of the line with its leading space,
  // which substr(1) drops, so "tls yes" gives tls to "yes".
  while (envelope >> key) {
    std::getline(envelope, value);
    received.envelope[key] = value.empty() ? value : value.substr(1);
  }
  const test::TempDir parts;
  const std::string listing = parts.File("listing");
  // The script's listing is printed if it exits with anything but 0.
  EXPECT_EQ(test::RunToEnd({test::Python(), test::DeliveryScript("check_mail.py"), base + ".eml",
                            parts.path()},
                           listing),
            0)
      << test::ReadWhole(listing);
  std::istringstream lines(test::ReadWhole(listing));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    while (fields.size() < 3) fields.emplace_back();
    if (fields[0] == "header") received.headers[fields[1]] = fields[2];
    if (fields[0] == "defects") received.defects = std::stoi(fields[1]);
    // fields[1] is the part number and fields[2] its content type; only leaf parts have a body
    // file, so bodies can be shorter than types.
    if (fields[0] == "part") {
      received.types.push_back(fields[2]);
      const std::string body = parts.File("part" + fields[1] + ".bin");
      if (fs::exists(body)) received.bodies.push_back(test::ReadWhole(body));
    }
  }
  return received;
}

// ---- the plug-ins and the engine -------------------------------------------

// The registry, with one formatter of its own: it passes the gathered text on
// as the built-in formatters return text, with its zero byte counted.
class WithTextFormatter : public PipelinePlugins {
 public:
  explicit WithTextFormatter(PluginRegistry& registry) : registry_(registry) {}
  PluginCallResult GetData(const std::string& key, const std::string& configuration) override {
    return registry_.GetData(key, configuration);
  }
  PluginCallResult Test(const std::string& key, const std::string& configuration,
                        std::string_view data) override {
    return registry_.Test(key, configuration, data);
  }
  PluginCallResult Format(const std::string& key, const std::string& configuration,
                          std::string_view data) override {
    // Any other formatter key goes to the registry; for the text key, gathered "new prices"
    // reaches Send as "new prices\0".
    if (key != kTextFormatter) return registry_.Format(key, configuration, data);
    return {.found = true, .ok = true, .error = {}, .output = std::string(data) + '\0'};
  }
  PluginCallResult Send(const std::string& key, const std::string& configuration,
                        std::string_view message) override {
    return registry_.Send(key, configuration, message);
  }

 private:
  // Held by reference; the fixture declares registry_ before plugins_, so the registry is built
  // first and outlives this object.
  PluginRegistry& registry_;
};

class MailPipeline : public ::testing::Test {
 protected:
  // Builds one certificate and starts one SMTP peer for the whole suite; tests share them through
  // the static members.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::string cert = dir_->File("cert.pem");
    const std::string key = dir_->File("key.pem");
    ASSERT_EQ(test::RunToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                              cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                             dir_->File("openssl.log")),
              0)
        << test::ReadWhole(dir_->File("openssl.log"));
    fs::create_directory(dir_->File("inbox"));
    const std::string ready = dir_->File("ready");
    // The peer stores each message in inbox, checks the login peer-user/peer-pass, and writes its
    // ports into the ready file once it listens.
    pid_ =
        test::StartLogged({test::Python(), test::DeliveryScript("smtp_peer.py"), "--folder",
                           dir_->File("inbox"), "--cert", cert, "--key", key, "--user", "peer-user",
                           "--password", "peer-pass", "--ready", ready, "--lifetime", "240"},
                          dir_->File("peer.log"));
    ASSERT_GT(pid_, 0);
    // Waits at most 300 × 50 ms, 15 seconds, for the ready file.
    for (int i = 0; i < 300 && !fs::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::istringstream ports(test::ReadWhole(ready));
    // The ready file holds the STARTTLS port first, then the TLS port.
    ports >> starttls_port_ >> tls_port_;
    // If the peer never started, tls_port_ stays 0 and SetUp skips every test.
    ASSERT_GT(tls_port_, 0) << "the SMTP peer did not start (is python3-aiosmtpd installed?)\n"
                            << test::ReadWhole(dir_->File("peer.log"));
  }

  // Stops and reaps the peer; resetting pid_ makes a second call do nothing.
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // Registers the example source in base_, beside the built-in senders that BuiltinModule
    // supplies.
    if (tls_port_ == 0) GTEST_SKIP() << "no SMTP peer";
    test::WriteWhole(base_.File("plugin.xml"),
                     std::string("<Dll_Entry><Type>information</Type><UniqueId>") +
                         kExampleSourceKey + "</UniqueId><Path>" + VELMORANT_EXAMPLE_PLUGINS +
                         "/velmorant_example_source.so</Path><Description>"
                         "DescriptionExampleSource</Description><GetData>GetDataExampleSource"
                         "</GetData></Dll_Entry>\r\n");
    registry_.Load();
    // Messages left by earlier tests are counted as seen, so NewMessages returns only this test's.
    seen_ = Inbox().size();
  }
  void TearDown() override { SetBuiltinContext(nullptr); }

  // Installs a context for server with the given security; login adds the credentials the peer
  // expects, without which the envelope's login stays unset.
  void UseMailServer(const std::string& server, const std::string& security, bool login) {
    auto context = std::make_shared<BuiltinContext>();
    context->temp_folder = temp_.path();
    context->sender_address = [] { return std::string("alerts@example.com"); };
    context->sender_name = [] { return std::string("Velmorant"); };
    context->mail_server = server;
    context->mail_security = security;
    if (login) {
      context->mail_user = "peer-user";
      context->mail_password = "peer-pass";
    }
    context->mail_extra_ca_file = dir_->File("cert.pem");
    SetBuiltinContext(context);
  }

  // The alert gathers text through the example source, formats it with the text key and sends
  // through send; the failure notice goes to the none sender, and the schedule window contains the
  // fixed clock's time.
  AlertRecord Record(const std::string& id, const std::string& text, const PluginSlot& send) {
    AlertRecord r;
    r.id = id;
    r.name = id;
    r.information_source = {kExampleSourceKey, "<text>" + text + "</text>"};
    r.format = {kTextFormatter, ""};
    r.send = send;
    r.fail_notice_config = {kNoneSenderKey, ""};
    r.schedule.start = At(2024, 1, 1, 10, 0, 0);
    r.schedule.end = At(2030, 1, 1, 23, 0, 0);
    return r;
  }

  // Built on first use and kept for the rest of the test; idle_wait is 5 ms.
  Engine& engine() {
    if (!engine_) {
      EngineSettings settings;
      settings.data_folder = data_.path();
      settings.log_folder = logs_.path();
      settings.temp_folder = temp_.path();
      settings.idle_wait = std::chrono::milliseconds(5);
      engine_ = std::make_unique<Engine>(plugins_, RealDisk(), settings);
    }
    return *engine_;
  }

  // Names of saved messages without extension, sorted, so index seen_ splits earlier messages from
  // new ones.
  static std::vector<std::string> Inbox() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_->File("inbox"))) {
      if (entry.path().extension() == ".eml") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The messages received since the last call, in the order they arrived.
  std::vector<Received> NewMessages() {
    std::vector<Received> out;
    const std::vector<std::string> names = Inbox();
    for (size_t i = seen_; i < names.size(); ++i) {
      out.push_back(ReadMessage(dir_->File("inbox/" + names[i])));
    }
    seen_ = names.size();
    return out;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int starttls_port_ = 0;
  static inline int tls_port_ = 0;

  test::TempDir base_;
  test::TempDir data_;
  test::TempDir logs_;
  test::TempDir temp_;
  test::FixedClock clock_{At(2024, 7, 3, 10, 0, 0)};
  PluginRegistry registry_{base_.path(), BuiltinModule("/usr/lib/velmorant/velmorant")};
  WithTextFormatter plugins_{registry_};
  // Null until engine() is first called.
  std::unique_ptr<Engine> engine_;
  size_t seen_ = 0;
};

// Both notifications run at once on two threads, over STARTTLS (asked for,
// or taken because the peer offers it) and over TLS from the first byte.
TEST_F(MailPipeline, MailAndSmsNotificationsArriveAtThePeer) {
  // The report holds a byte above 127, a line of 80 '=' characters and a line that starts with a
  // dot, each of which the sender must encode so the body arrives unchanged.
  const std::string report =
      "Price of caf\xe9 beans fell to 4.20 " + std::string(80, '=') + "\r\n.see the shop";
  // Longer than three 40-character pieces, so the words past max_sms 3 are never sent.
  const std::string sms_text =
      "Server alpha is down since 10:42, server beta answers slowly, disk on gamma is full, "
      "and this part is never sent";
  const AlertRecord mail = Record(
      "mail", report, {kMailSenderKey, "<to>one@example.org</to><subj>Weekly report</subj>"});
  const AlertRecord sms = Record("sms", sms_text,
                                 {kSmsSenderKey,
                                  "<phone>5551234567</phone><gateway>sms.example.org</gateway>"
                                  "<max_char>40</max_char><max_sms>3</max_sms>"});
  // The text cut at spaces into pieces of at most 40 characters; only the first three are
  // expected.
  const std::vector<std::string> pieces = {"Server alpha is down since 10:42,",
                                           "server beta answers slowly, disk on",
                                           "gamma is full, and this part is never"};

  struct Case {
    const char* security;
    int port;
  };
  // "none" on the STARTTLS port still arrives with tls "yes", because the peer offers STARTTLS.
  const Case cases[] = {{"starttls", starttls_port_}, {"none", starttls_port_}, {"tls", tls_port_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.security);
    UseMailServer("127.0.0.1:" + std::to_string(c.port), c.security, true);
    // Both alerts run on two threads; results[0] is the mail alert, whose run log must show the
    // mail sender's output.
    const std::vector<RunResult> results = engine().RunNow({mail, sms}, 2);
    ASSERT_EQ(results.size(), 2u);
    for (const RunResult& result : results) {
      EXPECT_EQ(result.outcome, RunOutcome::kSent) << result.run_log;
    }
    const std::string sent = Message(msg::kRunSent) + std::string("Sent the email successfully.");
    EXPECT_NE(results[0].run_log.find(sent), std::string::npos) << results[0].run_log;

    std::vector<Received> to_mail;
    std::vector<Received> to_phone;
    for (Received& received : NewMessages()) {
      EXPECT_EQ(received.defects, 0);
      EXPECT_EQ(received.envelope["from"], "alerts@example.com");
      EXPECT_EQ(received.envelope["tls"], "yes");
      EXPECT_EQ(received.envelope["login"], "peer-user");
      EXPECT_EQ(received.headers["From"], "\"Velmorant\" <alerts@example.com>");
      (received.envelope["to"] == "one@example.org" ? to_mail : to_phone).push_back(received);
    }
    ASSERT_EQ(to_mail.size(), 1u);
    EXPECT_EQ(to_mail[0].headers["Subject"], "Weekly report");
    EXPECT_EQ(to_mail[0].types, std::vector<std::string>{"text/plain"});
    ASSERT_EQ(to_mail[0].bodies.size(), 1u);
    // The body arrives with a CRLF added at its end.
    EXPECT_EQ(to_mail[0].bodies[0], report + "\r\n");

    ASSERT_EQ(to_phone.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(to_phone[i].envelope["to"], "5551234567@sms.example.org");
      EXPECT_EQ(to_phone[i].headers["Subject"], "Alert");
      ASSERT_EQ(to_phone[i].bodies.size(), 1u);
      EXPECT_EQ(to_phone[i].bodies[0], pieces[i] + "\r\n");
    }
  }
}

// A peer that refuses the recipient fails the run; the failure notice, sent
// by e-mail as well, carries the reason.
TEST_F(MailPipeline, RefusedRecipientFailsTheRunAndTheNoticeTellsWhy) {
  using test::Hear;
  using test::HearData;
  using test::Say;
  // The first script refuses the recipient with 550 and expects QUIT with no DATA; the second
  // accepts the failure notice to admin.
  test::ScriptServer peer(std::vector<test::Script>{
      {Say("220 peer\r\n"), Hear("EHLO "), Say("250 peer\r\n"),
       Hear("MAIL FROM: <alerts@example.com>"), Say("250 ok\r\n"),
       Hear("RCPT TO: <nobody@example.org>"), Say("550 5.1.1 No such user\r\n"), Hear("QUIT"),
       Say("221 bye\r\n")},
      {Say("220 peer\r\n"), Hear("EHLO "), Say("250 peer\r\n"),
       Hear("MAIL FROM: <alerts@example.com>"), Say("250 ok\r\n"),
       Hear("RCPT TO: <admin@example.org>"), Say("250 ok\r\n"), Hear("DATA"), Say("354 go\r\n"),
       HearData(), Say("250 queued\r\n"), Hear("QUIT"), Say("221 bye\r\n")},
  });
  UseMailServer("127.0.0.1:" + std::to_string(peer.port()), "none", false);
  AlertRecord record =
      Record("Prices", "new prices", {kMailSenderKey, "<to>nobody@example.org</to>"});
  // The failure notice also goes through the mail sender, so it takes the peer's second script.
  record.fail_notice_config = {kMailSenderKey, "<to>admin@example.org</to><subj>Failed</subj>"};

  const RunResult result = engine().RunNow({record}).at(0);
  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  // No message was sent, and the run log carries the sender's error in the kRunSendFailed line.
  EXPECT_EQ(result.status.sent_number, 0);
  const std::string failed = FormatMessage(msg::kRunSendFailed, "Unable to send the email.");
  EXPECT_NE(result.run_log.find(failed), std::string::npos) << result.run_log;
  EXPECT_NE(result.run_log.find(Message(msg::kNoticeSending)), std::string::npos);
  // The notice itself went out without an error.
  EXPECT_EQ(result.run_log.find("Unable to send failure notice"), std::string::npos);

  peer.Finish();
  EXPECT_EQ(peer.errors(), std::vector<std::string>{});
  ASSERT_EQ(peer.data().size(), 1u);
  const std::string notice = peer.data()[0];
  EXPECT_NE(notice.find("Subject: Failed\r\n"), std::string::npos) << notice;
  EXPECT_NE(notice.find("Unable to process the alerter (Prices) for the following reason:"),
            std::string::npos)
      << notice;
  // The notice repeats the failure line from the run log.
  EXPECT_NE(notice.find(failed), std::string::npos) << notice;
}

}  // namespace
}  // namespace vlm
