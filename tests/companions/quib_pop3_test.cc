// quib end to end against a real POP3 server: Debian's dovecot, started in
// the foreground with a private configuration in a temporary folder
// (127.0.0.1 only, users from a passwd file there, a Maildir there, logs
// there) and stopped after each test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companions/quib/mail_report.h"
#include "delivery/mime.h"
#include "delivery/peer_process.h"
#include "platform/ssl_handles.h"
#include "platform/text.h"
#include "test_support.h"

// The process environment, copied by RunQuib so that quib starts with the same variables minus the
// CA override.
extern char** environ;

namespace vlm::test {
namespace {

// Tests in the fixture are skipped when this file is not executable.
constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kUser = "alice";
// Dovecot must accept this password byte for byte after quib decodes it from its credential form.
constexpr const char* kPassword = "s3cret w\xC3\xB6rd";  // a blank and a non-ASCII letter

// Binding port 0 on the loopback address makes the kernel choose a free port, which getsockname
// reads back. The socket is then closed so that a server can bind that port. The result is 0 when
// bind or getsockname fails.
int FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A completed TCP connect to the loopback port counts as listening; the server start polls this.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A certificate authority and a server certificate for 127.0.0.1 that it
// signed, as PEM files.
struct TestCertificates {
  // Paths of the PEM files inside the test's temporary folder.
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// The issuer and subject in the context let extensions that refer to a certificate be resolved.
// ASSERT_NE only returns from this function, so a failed extension records a failure and the
// certificate is left without it.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

X509Ptr MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                 int serial) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // For a self-signed certificate the issuer name is its own subject; the caller then passes the
  // certificate's own key as issuer_key.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

// One file can take a certificate, a key or both; a null argument is skipped.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  if (cert != nullptr) PEM_write_X509(file, cert);
  if (key != nullptr) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

// The authority file holds only its certificate, which quib receives through QUIB_CA_FILE. The
// server certificate and key go into separate files because the dovecot configuration reads them
// through ssl_cert and ssl_key.
TestCertificates MakeCertificates(const TempDir& dir) {
  TestCertificates out{dir.File("ca.pem"), dir.File("server.pem"), dir.File("server.key")};
  EvpKeyPtr ca_key(EVP_EC_gen("P-256"));
  EvpKeyPtr server_key(EVP_EC_gen("P-256"));
  X509Ptr ca = MakeCert(ca_key.get(), "quib test authority", nullptr, ca_key.get(), 1);
  X509Ptr server = MakeCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  WritePem(out.ca_file, ca.get(), nullptr);
  WritePem(out.cert_file, server.get(), nullptr);
  WritePem(out.key_file, nullptr, server_key.get());
  return out;
}

// Owns a temporary folder and one dovecot process. Start must run before Deliver or DeliverText,
// because it sets the Maildir path. The destructor stops the process, so a failed test does not
// leave dovecot running.
class DovecotServer {
 public:
  ~DovecotServer() { Stop(); }

  // With a certificate and key a POP3S listener opens as well.
  bool Start(const std::string& cert_file, const std::string& key_file, std::string* error) {
    // Dovecot's login processes refuse to run as root and it reads no mail
    // as uid 0, so under root the mailbox and the helper processes belong
    // to nobody; otherwise everything runs as the current user.
    const bool root = ::geteuid() == 0;
    // Under root this chooses nobody; otherwise it chooses the current user, whose uid and gid
    // then go into the passwd file and the configuration.
    const passwd* user = root ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    if (user == nullptr) {
      *error = "no user to run the mailbox as";
      return false;
    }
    const group* group = ::getgrgid(user->pw_gid);
    if (group == nullptr) {
      *error = "no group to run the mailbox as";
      return false;
    }
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    const std::string user_name = user->pw_name;
    const std::string group_name = group->gr_name;
    const std::string base = dir_.path();
    ::chmod(base.c_str(), 0755);  // the helper processes look inside
    // The home in the passwd file is base/mail/alice, and with mail_location maildir:~/Maildir
    // that home leads to this folder.
    maildir_ = base + "/mail/" + kUser + "/Maildir";
    for (const char* sub : {"cur", "new", "tmp"}) {
      std::filesystem::create_directories(maildir_ + "/" + sub);
    }
    std::filesystem::create_directories(base + "/run");
    std::filesystem::create_directories(base + "/state");
    // Under root every folder of the mailbox is handed to the mailbox user; otherwise Own does
    // nothing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base + "/mail")) {
      Own(entry.path().string());
    }
    Own(base + "/mail");

    // A passwd-file line of the form user:{PLAIN}password:uid:gid::home::, so passdb compares the
    // password as plain text and userdb takes uid, gid and home from the same line.
    WriteWhole(base + "/passwd", StrPrintf("%s:{PLAIN}%s:%u:%u::%s/mail/%s::\n", kUser, kPassword,
                                           static_cast<unsigned>(uid_), static_cast<unsigned>(gid_),
                                           base.c_str(), kUser));
    // Both ports are chosen before the configuration is written. Without a certificate tls_port_
    // stays 0, and that 0 is the port written for the pop3s listener.
    port_ = FreeLocalPort();
    const bool tls = !cert_file.empty();
    if (tls) tls_port_ = FreeLocalPort();
    // Every path dovecot writes to lies inside the temporary folder. Plaintext authentication is
    // allowed because the plain runs have no TLS, and auth_failure_delay 0 makes wrong-password
    // cases fail at once.
    std::string config = StrPrintf(
        "protocols = pop3\n"
        "listen = 127.0.0.1\n"
        "base_dir = %s/run\n"
        "state_dir = %s/state\n"
        "log_path = %s/dovecot.log\n"
        "info_log_path = %s/dovecot.log\n"
        "default_internal_user = %s\n"
        "default_internal_group = %s\n"
        "default_login_user = %s\n"
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain login\n"
        "auth_failure_delay = 0\n"
        "mail_location = maildir:~/Maildir\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %s/passwd\n}\n"
        "userdb {\n  driver = passwd-file\n  args = %s/passwd\n}\n"
        "service auth-worker {\n  user = %s\n}\n"
        "service anvil {\n  chroot =\n}\n"
        "service pop3-login {\n  chroot =\n"
        "  inet_listener pop3 {\n    port = %d\n  }\n"
        "  inet_listener pop3s {\n    port = %d\n    ssl = yes\n  }\n}\n",
        base.c_str(), base.c_str(), base.c_str(), base.c_str(), user_name.c_str(),
        group_name.c_str(), user_name.c_str(), base.c_str(), base.c_str(), user_name.c_str(), port_,
        tls_port_);
    // The < before a path makes dovecot read the certificate and key from those files.
    if (tls) {
      config += StrPrintf("ssl = yes\nssl_cert = <%s\nssl_key = <%s\n", cert_file.c_str(),
                          key_file.c_str());
    } else {
      config += "ssl = no\n";
    }
    WriteWhole(base + "/dovecot.conf", config);

    // -F keeps dovecot in the foreground, so pid_ is the master process that Stop signals. Its
    // console output goes to console.log, which Log includes.
    pid_ = StartLogged({kDovecot, "-F", "-c", base + "/dovecot.conf"}, base + "/console.log");
    if (pid_ < 0) {
      *error = "dovecot did not start";
      return false;
    }
    // Polls for up to 20 seconds in steps of 50 ms. A process that has already ended is reaped and
    // reported with its logs; readiness needs the plain port and, with TLS, the TLS port as well.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *error = "dovecot ended at once:\n" + Log();
        return false;
      }
      if (Accepts(port_) && (!tls || Accepts(tls_port_))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "dovecot did not listen:\n" + Log();
    return false;
  }

  // Sends SIGTERM and waits up to 10 seconds before SIGKILL and a blocking wait. Setting pid_ to
  // -1 makes later calls, including the destructor's, return at once.
  void Stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  // Puts tests/fixtures/quib/<name> into the inbox as a new message.
  void Deliver(const std::string& name) { DeliverText(ReadWhole(FixturePath("quib/" + name))); }
  // Writing straight into new/ makes the file a new message for POP3. The counter starts file
  // names at M1 and keeps them distinct within one server.
  void DeliverText(const std::string& message) {
    const std::string file =
        StrPrintf("%s/new/1725000000.M%dP1.quibtest", maildir_.c_str(), ++delivered_);
    WriteWhole(file, message);
    Own(file);
  }

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  // The mail log and the console log together, for failure messages.
  std::string Log() const {
    return ReadWhole(dir_.File("dovecot.log")) + ReadWhole(dir_.File("console.log"));
  }

 private:
  // Only root can hand files to another user; when not root the files already belong to the
  // mailbox user.
  void Own(const std::string& path) {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), uid_, gid_), 0) << path;
    }
  }

  TempDir dir_;
  std::string maildir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
  // How many messages DeliverText has written; it numbers their file names.
  int delivered_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The credential form of the command line: one random byte, then the text.
// The bytes include a line feed and the highest value on purpose.
std::string EncodeCredential(const std::string& text) {
  // next is static and shared by all calls, so consecutive credentials get different first bytes
  // from this table, one after another.
  static const unsigned char kFirst[] = {10, 250, 61, 1, 13};
  static int next = 0;
  const char first = static_cast<char>(kFirst[next++ % sizeof kFirst]);
  return Base64Encode(std::string(1, first) + text);
}

struct QuibOutcome {
  // Stays -1 when the spawn fails or quib does not exit normally, for example when killed by a
  // signal.
  int exit_code = -1;
  std::string errors;  // what it wrote to standard error
};

// Runs quib; `ca_file`, when set, is handed over through QUIB_CA_FILE.
QuibOutcome RunQuib(const std::vector<std::string>& args, const std::string& log,
                    const std::string& ca_file = "") {
  // An inherited QUIB_CA_FILE is dropped, so only the ca_file argument decides which authority
  // quib trusts; the untrusted TLS case depends on this.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("QUIB_CA_FILE=", 0) != 0) env.emplace_back(*entry);
  }
  if (!ca_file.empty()) env.push_back("QUIB_CA_FILE=" + ca_file);
  std::vector<char*> envp;
  // envp and argp point into the env and argv strings, which must stay alive until posix_spawn
  // returns; both are locals of this function.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {QUIB_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error of quib goes to the log file, which is truncated on every run so errors only
  // shows this run.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argp[0] must be the full path of the binary.
  const int failed = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  QuibOutcome outcome;
  if (failed != 0) return outcome;
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.errors = ReadWhole(log);
  return outcome;
}

// One message of a report, element by element.
struct Reported {
  // One string per element, in the order ReportedMessages reads them.
  std::string from, to, cc, date, subject, message;
};

// The count and the messages of an output file, read in order as the
// message builder reads them.
int ReportedCount(const std::string& report) {
  std::string count;
  if (!ReadElement(report, "#--count--#", &count)) return -1;
  return ReadInt(count);
}

// Reads the six elements in a fixed order, each after the end of the previous one. The loop ends
// at the first element that cannot be found, and a record left incomplete there is discarded.
std::vector<Reported> ReportedMessages(const std::string& report) {
  std::vector<Reported> out;
  std::string_view rest = report;
  while (true) {
    Reported one;
    std::string* fields[] = {&one.from, &one.to, &one.cc, &one.date, &one.subject, &one.message};
    const char* names[] = {"#--from--#", "#--to--#",      "#--cc--#",
                           "#--date--#", "#--subject--#", "#--message--#"};
    for (int i = 0; i < 6; ++i) {
      ElementSpan span;
      if (!FindElement(rest, names[i], &span)) return out;
      *fields[i] = std::string(rest.substr(span.begin, span.end - span.begin));
      rest.remove_prefix(span.end);
    }
    out.push_back(one);
  }
}

// Each test gets its own work folder and server. The output file is pop_1.txt in the work folder;
// the seen list lives beside it with _s.txt appended.
class QuibPop3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kDovecot, X_OK) != 0) {
      GTEST_SKIP() << "dovecot is not installed (Debian package dovecot-pop3d); "
                      "the POP3 tests of quib need it";
    }
    output_ = work_.File("pop_1.txt");
  }

  // Starts the server, with TLS when both files are given, and delivers the same four fixture
  // messages for each test.
  void StartServer(const std::string& cert_file = "", const std::string& key_file = "") {
    std::string error;
    ASSERT_TRUE(server_.Start(cert_file, key_file, &error)) << error;
    for (const char* name : {"01_plain.eml", "02_quoted_printable.eml", "03_base64_multipart.eml",
                             "04_html_only.eml"}) {
      server_.Deliver(name);
    }
  }

  std::string Server() const { return StrPrintf("127.0.0.1:%d", server_.port()); }

  // The arguments of a run: server, user, password, output file, options.
  std::vector<std::string> Args(std::vector<std::string> options,
                                const std::string& password = kPassword) const {
    // Each call encodes the credentials again, so every run uses the next first bytes from
    // EncodeCredential.
    std::vector<std::string> args = {Server(), EncodeCredential(kUser), EncodeCredential(password),
                                     output_};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  QuibOutcome Run(const std::vector<std::string>& args, const std::string& ca_file = "") {
    // A nonzero exit records a failure with quib's errors and the dovecot logs but lets the test
    // go on.
    QuibOutcome outcome = RunQuib(args, work_.File("quib.log"), ca_file);
    if (outcome.exit_code != 0) ADD_FAILURE() << outcome.errors << "\n" << server_.Log();
    return outcome;
  }

  // Members are destroyed in reverse order, so server_ stops dovecot before work_ removes its
  // folder.
  TempDir work_;
  std::string output_;
  DovecotServer server_;
};

// A plain run without options: all four messages are reported, in delivery order, with decoded
// headers and text.
TEST_F(QuibPop3Test, ReportsEveryMessageWithDecodedHeadersAndText) {
  StartServer();
  Run(Args({}));
  const std::string report = ReadWhole(output_);
  EXPECT_EQ(ReportedCount(report), 4) << report;
  // rfind at position 0 tests that the file starts with the count element.
  EXPECT_EQ(report.rfind("<#--count--#>4</#--count--#>\r\n", 0), 0u) << report;
  const std::vector<Reported> messages = ReportedMessages(report);
  ASSERT_EQ(messages.size(), 4u) << report;

  EXPECT_EQ(messages[0].from, "Alice Example <alice@example.com>");
  EXPECT_EQ(messages[0].to, "Bob <bob@example.com>");
  EXPECT_EQ(messages[0].cc, "carol@example.com, dave@example.com");
  EXPECT_EQ(messages[0].date, "Mon, 2 Sep 2024 09:15:00 +0200");
  EXPECT_EQ(messages[0].subject, "Lunch on Friday");
  // The dot-stuffed line comes back with its single dot.
  EXPECT_EQ(messages[0].message,
            "Hi Bob,\r\n\r\nshall we have lunch on Friday?\r\n.A line that starts with a dot."
            "\r\n\r\nAlice");

  EXPECT_EQ(messages[1].subject, "Caf\xC3\xA9 meeting moved");
  EXPECT_EQ(messages[1].cc, "");
  EXPECT_EQ(messages[1].message,
            "The caf\xC3\xA9 meeting moves to 3 p.m.; bring the = signs. This line is long and "
            "was broken by the encoder.\r\nBob");

  EXPECT_EQ(messages[2].from, "J\xC3\xB6rg M\xC3\xBCller <joerg@example.de>");
  EXPECT_EQ(messages[2].subject,
            "Gr\xC3\xBC\xC3\x9F"
            "e aus K\xC3\xB6ln");
  EXPECT_EQ(messages[2].message,
            "Hallo Welt,\r\nviele Gr\xC3\xBC\xC3\x9F"
            "e aus K\xC3\xB6ln.\r\n\xE2\x80\x93 J\xC3\xB6rg");

  // HTML only: its text, and the element it tries to smuggle in stays text.
  EXPECT_EQ(messages[3].message, "Offers & deals\r\n\r\nOnly < #--count--#>99 left");

  // The file holds mail: only its owner reads it.
  struct stat info {};
  ASSERT_EQ(::stat(output_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The seen list is named after the output file with _s.txt appended.
  EXPECT_FALSE(std::filesystem::exists(output_ + "_s.txt")) << "without /u no seen list is kept";
}

// The first /u run reports all four messages and records them; the second reports none; after a
// new delivery only that one is reported; a run without /u reports all five.
TEST_F(QuibPop3Test, UnseenOnlyReportsEachMessageOnce) {
  StartServer();
  Run(Args({"/u"}));
  EXPECT_EQ(ReportedCount(ReadWhole(output_)), 4);
  const std::string seen_list = ReadWhole(output_ + "_s.txt");
  EXPECT_EQ(quib::ParseSeenList(seen_list).size(), 4u) << seen_list;

  Run(Args({"/u"}));
  EXPECT_EQ(ReadWhole(output_), "<#--count--#>0</#--count--#>\r\n");

  server_.Deliver("05_new.eml");
  Run(Args({"/u"}));
  const std::string report = ReadWhole(output_);
  const std::vector<Reported> messages = ReportedMessages(report);
  ASSERT_EQ(messages.size(), 1u) << report;
  EXPECT_EQ(ReportedCount(report), 1);
  EXPECT_EQ(messages[0].subject, "Your invoice");
  EXPECT_EQ(messages[0].from, "Billing <billing@shop.example>");

  // Without /u the seen list does not matter.
  Run(Args({}));
  EXPECT_EQ(ReportedCount(ReadWhole(output_)), 5);
}

// Starts the server directly, without the four fixtures, so only these two messages are in the
// box. The big message has 40000 lines of 78 bytes, about 3.1 MB. Its text must start as written
// and be cut to at most 49999 bytes, and the message after it must still be read.
TEST_F(QuibPop3Test, OversizedMessageIsCutAndTheNextOneStillRead) {
  std::string start_error;
  ASSERT_TRUE(server_.Start("", "", &start_error)) << start_error;
  std::string big = "From: big@example.com\r\nSubject: big\r\n\r\nstart\r\n";
  for (int i = 0; i < 40000; ++i) big += std::string(76, 'x') + "\r\n";  // about 3 MB
  server_.DeliverText(big);
  server_.Deliver("05_new.eml");
  Run(Args({"/u"}));
  const std::vector<Reported> messages = ReportedMessages(ReadWhole(output_));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message.rfind("start\r\nxxx", 0), 0u);
  EXPECT_LE(messages[0].message.size(), 49999u);
  EXPECT_EQ(messages[1].subject, "Your invoice");
}

// Five messages are in the box; each case runs quib again and compares the subjects reported, in
// order.
TEST_F(QuibPop3Test, KeywordFiltersMatchAnyKeywordWithoutRegardToCase) {
  StartServer();
  server_.Deliver("05_new.eml");
  const struct {
    const char* keywords;       // "/k:", subject or text
    const char* from_keywords;  // "/f:", the from line
    std::vector<std::string> subjects;
  } kCases[] = {
      {"LUNCH", nullptr, {"Lunch on Friday"}},
      // In the text only; any of several; blanks around a keyword are not part of it.
      {"nothing here, invoice 2024-117 ", nullptr, {"Your invoice"}},
      {nullptr, "SHOP.example", {"Weekly offers", "Your invoice"}},
      // Both filters: a message must pass each.
      {"offers,lunch", "shop.example", {"Weekly offers"}},
      {"no such word", nullptr, {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> options;
    if (c.keywords != nullptr) options.push_back("/k:" + Base64Encode(c.keywords));
    if (c.from_keywords != nullptr) options.push_back("/f:" + Base64Encode(c.from_keywords));
    Run(Args(options));
    const std::string report = ReadWhole(output_);
    std::vector<std::string> subjects;
    for (const Reported& message : ReportedMessages(report)) subjects.push_back(message.subject);
    EXPECT_EQ(subjects, c.subjects)
        << (c.keywords ? c.keywords : "") << " / " << (c.from_keywords ? c.from_keywords : "");
    EXPECT_EQ(ReportedCount(report), static_cast<int>(c.subjects.size()));
  }
}

// A peer that answers like a web server, not like a POP3 server.
class NotPop3Peer {
 public:
  // Listens on a free loopback port. A thread polls with a 50 ms timeout so it notices stop_ soon,
  // and answers every connection with one HTTP error line before closing it.
  NotPop3Peer() : port_(FreeLocalPort()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        const char kAnswer[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
        (void)!::write(client, kAnswer, sizeof kAnswer - 1);
        ::close(client);
      }
    });
  }
  // The thread is joined before the listener is closed, so it never polls a closed descriptor.
  ~NotPop3Peer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int port_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each case runs the /t connection test, which reports its outcome only through the exit code.
// Success gives 0, a refused user or password gives 3, a port where nothing listens gives 2, and a
// peer that does not speak POP3 gives 4.
TEST_F(QuibPop3Test, ConnectionTestReportsTheOutcomeInItsExitCode) {
  StartServer();
  NotPop3Peer not_pop3;
  // A port that was free a moment ago, where nothing listens.
  const int closed_port = FreeLocalPort();
  const struct {
    std::string server;
    std::string user;
    std::string password;
    int exit_code;
  } kCases[] = {
      {Server(), kUser, kPassword, 0},
      {Server(), kUser, "wrong", 3},
      {Server(), "mallory", kPassword, 3},
      {StrPrintf("127.0.0.1:%d", closed_port), kUser, kPassword, 2},
      {StrPrintf("127.0.0.1:%d", not_pop3.port()), kUser, kPassword, 4},
  };
  for (const auto& c : kCases) {
    // The connection test's command line quotes the user name and output file.
    const QuibOutcome outcome =
        RunQuib({c.server, EncodeCredential(c.user), EncodeCredential(c.password), output_, "/t"},
                work_.File("test.log"));
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.server << " " << c.user << "\n"
                                              << outcome.errors;
    EXPECT_FALSE(std::filesystem::exists(output_)) << "a connection test writes no output";
  }
}

// A run refused by the server must remove the output file of the earlier run and leave the seen
// list unchanged, so the next successful run reports just the message that arrived in between.
TEST_F(QuibPop3Test, FailedRunLeavesNoEarlierReportBehind) {
  StartServer();
  Run(Args({"/u"}));
  const std::string seen_list = ReadWhole(output_ + "_s.txt");
  ASSERT_EQ(ReportedCount(ReadWhole(output_)), 4);

  server_.Deliver("05_new.eml");
  // Args with a wrong password, so dovecot refuses the login.
  const QuibOutcome refused = RunQuib(Args({"/u"}, "wrong"), work_.File("refused.log"));
  EXPECT_EQ(refused.exit_code, 3) << refused.errors;
  EXPECT_NE(refused.errors.find("refused the user name or password"), std::string::npos)
      << refused.errors;
  EXPECT_FALSE(std::filesystem::exists(output_)) << "the old messages must not be read again";
  EXPECT_EQ(ReadWhole(output_ + "_s.txt"), seen_list);

  // The message that arrived meanwhile is not lost.
  Run(Args({"/u"}));
  const std::vector<Reported> messages = ReportedMessages(ReadWhole(output_));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject, "Your invoice");
}

// Over POP3S quib must trust the server's certificate only through the authority given in
// QUIB_CA_FILE, both for the connection test and for a full /u run.
TEST_F(QuibPop3Test, Pop3sVerifiesTheServerCertificate) {
  const TestCertificates certs = MakeCertificates(work_);
  StartServer(certs.cert_file, certs.key_file);
  const std::string server = StrPrintf("pop3s://127.0.0.1:%d", server_.tls_port());
  const std::vector<std::string> test_args = {server, EncodeCredential(kUser),
                                              EncodeCredential(kPassword), output_, "/t"};
  EXPECT_EQ(Run(test_args, certs.ca_file).exit_code, 0);

  // The run itself over TLS.
  Run({server, EncodeCredential(kUser), EncodeCredential(kPassword), output_, "/u"}, certs.ca_file);
  EXPECT_EQ(ReportedCount(ReadWhole(output_)), 4);

  // Without the private authority the certificate is not trusted.
  const QuibOutcome untrusted = RunQuib(test_args, work_.File("untrusted.log"));
  EXPECT_EQ(untrusted.exit_code, 2) << untrusted.errors;
}

}  // namespace
}  // namespace vlm::test
