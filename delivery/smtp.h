// A blocking SMTP client: greeting, HELO/EHLO, optional STARTTLS or TLS
// from the start, AUTH LOGIN, MAIL FROM, RCPT TO, DATA, QUIT. One
// connection belongs to one thread for its whole life.
//
// A peer can never hold the sender forever: each reply has its time-out, the
// login takes a fixed number of steps, and connecting (with its login) and
// each message have an overall time limit, past which the exchange breaks
// (-1, failure() says why).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "delivery/mime.h"

namespace vlm {

enum class TlsMode {
  kNone,           // plain SMTP, never STARTTLS
  kOpportunistic,  // STARTTLS whenever the server offers it
  kStartTls,       // STARTTLS required
  kImplicit,       // TLS from the first byte (port 465)
};

struct TlsOptions {
  TlsMode mode = TlsMode::kNone;
  // Trusted in addition to the system's certificate store (tests).
  std::string extra_ca_file;
};

// The port of service "smtp" over tcp from the service database, else 25.
std::uint16_t DefaultSmtpPort();

class SmtpConnection {
 public:
  SmtpConnection();
  virtual ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Closes any open connection, connects, reads the greeting and says
  // HELO/EHLO (then AUTH LOGIN when extended). On false the socket is closed.
  bool Connect(const std::string& server);
  // 0 accepted; -1 no sender or no recipient, or a broken exchange;
  // otherwise the failing reply code.
  int Send(MailMessage& message);
  // QUIT when connected, then shutdown and close. Safe when not connected.
  void Close();

  const std::string& LastReply() const { return last_reply_; }
  // Why Connect failed when no reply tells it (lookup, connect, TLS).
  const std::string& failure() const { return failure_; }
  bool connected() const { return connected_; }
  bool extended() const { return extended_; }
  bool encrypted() const;

  void set_use_ehlo(bool use) { use_ehlo_ = use; }
  void set_reply_timeout(int seconds) { reply_timeout_ = seconds; }
  // Overall limit of Connect and of each Send; 300 s unless set.
  void set_time_limit(int seconds) { time_limit_ = seconds; }
  void set_port(std::uint16_t port) { port_ = port; }
  std::uint16_t port() const { return port_; }
  void set_user(std::string user) { user_ = std::move(user); }
  void set_password(std::string password) { password_ = std::move(password); }
  void set_tls(TlsOptions tls) { tls_ = std::move(tls); }

 protected:
  // A refused recipient, AUTH LOGIN not answered with 334, or 535 during AUTH
  // LOGIN; for 535 the result steers: 0 give up, 1 start again, 334 go on.
  virtual int OnRejected(int code, const std::string& text);
  // Every other unexpected reply; -1 clears the connected flag first.
  virtual int OnError(int code, const std::string& text);
  // After every reply that was read.
  virtual void OnReply(const std::string& command, int code, const std::string& text);
  // After each 1024-byte chunk of a longer command; false aborts with -1.
  virtual bool OnProgress(const std::string& command, size_t sent, size_t total);

  // One command (or, with null, the greeting) and its reply code; -1 when broken.
  int Exchange(const std::string* command);
  int Exchange(const std::string& command) { return Exchange(&command); }
  int AuthLogin();

 private:
  struct Transport;
  int Error(int code);
  int Fail(int code);
  bool Hello(const std::string& server);
  bool StartTls(const std::string& server);

  std::unique_ptr<Transport> transport_;
  bool use_ehlo_ = true;
  int reply_timeout_ = 30;
  int time_limit_ = 300;
  std::chrono::steady_clock::time_point give_up_at_;
  std::string server_;
  std::uint16_t port_;
  std::string user_;
  std::string password_;
  TlsOptions tls_;
  std::string last_reply_;
  std::string failure_;
  bool connected_ = false;
  bool extended_ = false;
};

}  // namespace vlm
