// E-mail and SMS delivery to a real SMTP peer (aiosmtpd on 127.0.0.1, with
// STARTTLS and TLS on a certificate made for the run), through the chosen
// server setting. Each received message is read back with Python's email
// package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "delivery/peer_process.h"
#include "delivery/senders.h"
#include "test_support.h"

namespace vlm {
namespace {

namespace fs = std::filesystem;

// One MIME part as listed by check_mail.py: type, encoding, charset, disposition and filename come
// from listing fields 2 to 6, and the body from that part's .bin file.
struct Part {
  std::string type, encoding, charset, disposition, filename, body;
};

struct Received {
  // Filled from the .env file beside each message; a repeated "to" keeps only its last value here,
  // so recipients keeps them all in order.
  std::map<std::string, std::string> envelope;  // "from", "to", "tls", "login"
  std::vector<std::string> recipients;
  std::map<std::string, std::string> headers;
  std::vector<Part> parts;
  // Stays -1 when the listing has no "defects" line.
  int defects = -1;
};

class MailPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated so it lives across all tests of the suite, and deleted in TearDownTestSuite.
    dir_ = new test::TempDir();
    const std::string cert = dir_->File("cert.pem");
    const std::string key = dir_->File("key.pem");
    // A failed ASSERT here only leaves SetUpTestSuite, so pid_ stays -1, tls_port_ stays 0, and
    // SetUp then skips every test.
    ASSERT_EQ(test::RunToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                              cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                             dir_->File("openssl.log")),
              0)
        << test::ReadWhole(dir_->File("openssl.log"));
    fs::create_directory(dir_->File("inbox"));
    const std::string ready = dir_->File("ready");
    pid_ =
        test::StartLogged({test::Python(), test::DeliveryScript("smtp_peer.py"), "--folder",
                           dir_->File("inbox"), "--cert", cert, "--key", key, "--user", "peer-user",
                           "--password", "peer-pass", "--ready", ready, "--lifetime", "240"},
                          dir_->File("peer.log"));
    ASSERT_GT(pid_, 0);
    // Waits up to 300 × 50 ms = 15 s for the ready file.
    for (int i = 0; i < 300 && !fs::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::istringstream ports(test::ReadWhole(ready));
    // The file holds the STARTTLS port first, then the TLS port; if nothing can be read, tls_port_
    // stays 0.
    ports >> starttls_port_ >> tls_port_;
    ASSERT_GT(tls_port_, 0) << "the SMTP peer did not start (is python3-aiosmtpd installed?)\n"
                            << test::ReadWhole(dir_->File("peer.log"));
  }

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
    if (tls_port_ == 0) GTEST_SKIP() << "no SMTP peer";
    // Counts the messages already in the inbox so NewMessages returns only this test's; this
    // relies on file names sorting in arrival order.
    seen_ = Inbox().size();
  }

  // The extra CA file makes the run's self-signed certificate trusted, and temp_folder is this
  // test's own folder, so a test can check that nothing is left in it.
  DeliveryContext Context(const std::string& security, int port) {
    DeliveryContext context;
    context.mail.from_address = "alerts@example.com";
    context.mail.from_name = "Velmorant";
    context.mail.server = "127.0.0.1:" + std::to_string(port);
    context.mail.security = security;
    context.mail.user = "peer-user";
    context.mail.password = "peer-pass";
    context.mail.extra_ca_file = dir_->File("cert.pem");
    context.temp_folder = temp_.path();
    return context;
  }

  // Each message is stored as a .eml and a .env file with the same stem; only the stems of the
  // .eml files are listed, sorted.
  static std::vector<std::string> Inbox() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_->File("inbox"))) {
      if (entry.path().extension() == ".eml") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The messages received since the test began, read back.
  std::vector<Received> NewMessages() {
    std::vector<Received> out;
    const std::vector<std::string> names = Inbox();
    for (size_t i = seen_; i < names.size(); ++i) out.push_back(Read(names[i]));
    return out;
  }

  Received Read(const std::string& name) {
    Received received;
    std::istringstream envelope(test::ReadWhole(dir_->File("inbox/" + name + ".env")));
    std::string key;
    std::string value;
    while (envelope >> key) {
      std::getline(envelope, value);
      value = value.empty() ? value : value.substr(1);
      if (key == "to") received.recipients.push_back(value);
      received.envelope[key] = value;
    }
    // A scratch folder for check_mail.py's listing and part files; it is removed when Read
    // returns, after every part body has been read.
    const test::TempDir parts;
    const std::string listing = parts.File("listing");
    EXPECT_EQ(test::RunToEnd({test::Python(), test::DeliveryScript("check_mail.py"),
                              dir_->File("inbox/" + name + ".eml"), parts.path()},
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
      while (fields.size() < 7) fields.emplace_back();
      if (fields[0] == "header") received.headers[fields[1]] = fields[2];
      if (fields[0] == "defects") received.defects = std::stoi(fields[1]);
      if (fields[0] == "part") {
        received.parts.push_back({fields[2], fields[3], fields[4], fields[5], fields[6],
                                  test::ReadWhole(parts.File("part" + fields[1] + ".bin"))});
      }
    }
    return received;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline pid_t pid_ = -1;
  static inline int starttls_port_ = 0;
  static inline int tls_port_ = 0;
  // Per test; the NUL-data test resets it before each of its two sends.
  size_t seen_ = 0;
  test::TempDir temp_;
};

// Appends one NUL byte; the tests that use it expect the text to arrive without it, as the message
// body rather than as an attachment.
std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

TEST_F(MailPeer, HtmlMailOverStartTlsWithLogin) {
  // The Latin-1 é, the long run of "=" and the line starting with a dot exercise the charset,
  // quoted-printable escapes and line breaks, and dot doubling, all of which must come back
  // unchanged.
  const std::string body =
      "<p>Prices changed: caf\xe9 " + std::string(90, '=') + "</p>\r\n.hidden line\r\n<p>end</p>";
  std::string message;
  std::string error;
  ASSERT_TRUE(SendMail(Context("starttls", starttls_port_),
                       "<to>one@example.org</to><subj>Weekly report</subj><ishtml>1</ishtml>",
                       Text(body), &message, &error))
      << error;
  const std::vector<Received> received = NewMessages();
  ASSERT_EQ(received.size(), 1u);
  const Received& mail = received[0];
  EXPECT_EQ(mail.envelope.at("from"), "alerts@example.com");
  EXPECT_EQ(mail.recipients, (std::vector<std::string>{"one@example.org"}));
  EXPECT_EQ(mail.envelope.at("tls"), "yes");
  EXPECT_EQ(mail.envelope.at("login"), "peer-user");
  EXPECT_EQ(mail.defects, 0);
  EXPECT_EQ(mail.headers.at("From"), "\"Velmorant\" <alerts@example.com>");
  EXPECT_EQ(mail.headers.at("To"), "<one@example.org>");
  EXPECT_EQ(mail.headers.at("Subject"), "Weekly report");
  EXPECT_EQ(mail.headers.at("MIME-Version"), "1.0");
  EXPECT_EQ(mail.headers.at("X-Priority"), "3 (Normal)");
  EXPECT_EQ(mail.headers.count("Date"), 1u);
  ASSERT_EQ(mail.parts.size(), 1u);
  EXPECT_EQ(mail.parts[0].type, "text/html");
  EXPECT_EQ(mail.parts[0].encoding, "quoted-printable");
  EXPECT_EQ(mail.parts[0].charset, "iso-8859-1");
  // The line end before the final dot belongs to the message's last line.
  EXPECT_EQ(mail.parts[0].body, body + "\r\n");
}

// Text with a NUL in the middle, and pseudo-random bytes ending in a NUL, are each expected as
// multipart/mixed: the container itself as part 0, a short note, then a base64 .txt attachment
// equal to the data byte for byte.
TEST_F(MailPeer, DataWithNulBytesArrivesAsAnAttachmentByteForByte) {
  std::string text_like;
  for (int i = 0; i < 40; ++i) text_like += "line " + std::to_string(i) + " of the report\n";
  text_like += std::string(1, '\0') + "tail";
  std::string binary;
  // A fixed seed gives the same bytes every run; the top eight bits of each step become one byte.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245u + 12345u;
    binary += static_cast<char>(seed >> 24);
  }
  binary += std::string(1, '\0');
  for (const std::string& data : {text_like, binary}) {
    seen_ = Inbox().size();
    std::string message;
    std::string error;
    ASSERT_TRUE(SendMail(Context("starttls", starttls_port_), "<to>two@example.org</to>", data,
                         &message, &error))
        << error;
    const std::vector<Received> received = NewMessages();
    ASSERT_EQ(received.size(), 1u);
    const Received& mail = received[0];
    EXPECT_EQ(mail.defects, 0);
    ASSERT_EQ(mail.parts.size(), 3u);
    EXPECT_EQ(mail.parts[0].type, "multipart/mixed");
    EXPECT_EQ(mail.parts[1].type, "text/plain");
    EXPECT_EQ(mail.parts[1].body, "Note: Message was attached as a file.");
    EXPECT_EQ(mail.parts[2].disposition, "attachment");
    EXPECT_TRUE(mail.parts[2].filename.ends_with(".txt")) << mail.parts[2].filename;
    EXPECT_EQ(mail.parts[2].encoding, "base64");
    EXPECT_EQ(mail.parts[2].body, data);
  }
  // The attachment files made for sending must not be left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(MailPeer, SmsPiecesArriveInOrder) {
  // Pieces of at most 40 characters and at most 3 messages; the text is longer than 3 × 40
  // characters, so its end is dropped.
  const std::string config =
      "<phone>5551234567</phone><gateway>sms.example.org</gateway><max_char>40</max_char>"
      "<max_sms>3</max_sms>";
  const std::string text =
      "Server alpha is down since 10:42, server beta answers slowly, disk on gamma is full, "
      "and this part is never sent";
  std::string message;
  std::string error;
  // "none" still takes STARTTLS when the peer offers it.
  ASSERT_TRUE(SendSms(Context("none", starttls_port_), config, Text(text), &message, &error))
      << error;
  const std::vector<Received> received = NewMessages();
  ASSERT_EQ(received.size(), 3u);
  // The expected pieces come from SplitSms itself, so the test checks delivery and order, not the
  // splitting rule.
  const std::vector<std::string> pieces = SplitSms(text, 40, 3);
  for (size_t i = 0; i < received.size(); ++i) {
    // Every piece goes to the phone number at the gateway domain.
    EXPECT_EQ(received[i].recipients, (std::vector<std::string>{"5551234567@sms.example.org"}));
    EXPECT_EQ(received[i].headers.at("Subject"), "Alert");
    ASSERT_EQ(received[i].parts.size(), 1u);
    EXPECT_EQ(received[i].parts[0].encoding, "7bit");
    EXPECT_EQ(received[i].parts[0].body, pieces[i] + "\r\n");
  }
}

// The TLS port speaks TLS before any SMTP command, and the login still succeeds over it.
TEST_F(MailPeer, TlsFromTheFirstByte) {
  std::string message;
  std::string error;
  ASSERT_TRUE(SendMail(Context("tls", tls_port_), "<to>three@example.org</to><subj>s</subj>",
                       Text("hello"), &message, &error))
      << error;
  const std::vector<Received> received = NewMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].envelope.at("tls"), "yes");
  EXPECT_EQ(received[0].envelope.at("login"), "peer-user");
  EXPECT_EQ(received[0].parts[0].body, "hello\r\n");
}

TEST_F(MailPeer, UntrustedCertificateIsRefused) {
  for (const char* security : {"starttls", "none"}) {
    DeliveryContext context = Context(security, starttls_port_);
    // Without the run's certificate as an extra CA, the peer's self-signed certificate cannot be
    // verified; "none" fails too because it still takes STARTTLS when the peer offers it.
    context.mail.extra_ca_file.clear();
    std::string message;
    std::string error;
    EXPECT_FALSE(SendMail(context, "<to>four@example.org</to>", Text("hello"), &message, &error));
    EXPECT_EQ(error, "Unable to connect to the mail server.");  // no relay configured
  }
  // A refused connection must deliver nothing.
  EXPECT_TRUE(NewMessages().empty());
}

}  // namespace
}  // namespace vlm
