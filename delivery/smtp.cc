/*
 * Implements the blocking SMTP client. A private Transport owns the socket and the optional TLS
 * session and only moves bytes, while SmtpConnection drives the dialogue through Exchange, which
 * sends one command in 1024-byte pieces and reads one complete reply. Connect resolves and
 * connects, handshakes first for implicit TLS, reads the 220 greeting, then runs Hello (with any
 * STARTTLS) and AuthLogin; Send runs MAIL FROM, RCPT TO for each address, DATA and the composed
 * message; Close sends QUIT only while connected_ is set. give_up_at_ is shared state: Connect and
 * each Send reset it, and every Exchange clips its reply deadline to it.
 */
#include "delivery/smtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/messages.h"
#include "platform/ssl_handles.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace vlm {
namespace {

// Commands longer than this also report each sent piece to OnProgress.
constexpr size_t kChunk = 1024;  // command chunks and the reply buffer
constexpr int kSocketTimeoutMs = 30'000;
// AUTH LOGIN asks for the user name and the password; a server that keeps
// prompting past a few more steps is looping, not authenticating.
constexpr int kMaxAuthSteps = 4;
// Fresh starts of AUTH LOGIN that OnRejected may ask for after a 535.
constexpr int kMaxAuthStarts = 3;

// OpenSSL writes to the socket with write(2), which raises SIGPIPE on a
// closed peer; the signal is held back for this thread and swallowed.
class SigpipeHold {
 public:
  // Notes whether SIGPIPE was already pending before blocking it, so that the destructor consumes
  // only a signal raised while the hold was active; the caller's mask is saved for restoring.
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero time-out makes sigtimedwait remove the pending SIGPIPE without waiting; it has to
        // go before the mask is restored, or unblocking would deliver it with its default action.
        const timespec zero{};
        while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

// Drains the thread's OpenSSL error queue, joining each entry's text with "; ", so the queue is
// empty for the next operation; gives an empty string when nothing was queued.
std::string OpenSslReason() {
  std::string reason;
  while (const unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    if (!reason.empty()) reason += "; ";
    reason += text;
  }
  return reason;
}

// Envelope addresses are written into command lines: line ends would start
// commands of their own.
std::string EnvelopeAddress(const std::string& address) {
  // Only CR and LF are dropped; every other character is kept as written.
  std::string out;
  for (const char c : address) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Reads the three leading digits: "250-SIZE" gives 250, while "", "ok" or a truncated "25" give 0,
// which Fail turns into -1.
int ReplyCode(const std::string& text) {
  if (text.size() < 3) return 0;
  for (int i = 0; i < 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
  }
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

// Whether an EHLO reply lists `keyword` as one of its extensions.
bool Offers(const std::string& reply, std::string_view keyword) {
  // The keyword starts after the four-character "250-" or "250 " prefix and runs to the next space
  // or the line end, compared case-insensitively: "250-SIZE 1000" yields "size"; lines of four
  // characters or fewer are skipped.
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find('\n', start);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 4) {
      const std::string word = LowerAscii(line.substr(4, line.find(' ', 4) - 4));
      if (word == LowerAscii(keyword)) return true;
    }
    start = end + 1;
  }
  return false;
}

// The decoded prompt of a "334" reply, lower-case, without a final ":" or
// NUL: servers ask "Username:" or, as the SASL LOGIN draft has it,
// "User Name"; both mean the same.
std::string LoginPrompt(const std::string& reply) {
  // The prompt is the base64 text after "334 "; a reply of four characters or fewer decodes to an
  // empty prompt, which AuthLogin treats as unknown.
  std::string prompt;
  if (reply.size() > 4) Base64Decode(std::string_view(reply).substr(4), &prompt);
  while (!prompt.empty() && (prompt.back() == '\0' || prompt.back() == ':')) prompt.pop_back();
  prompt = LowerAscii(prompt);
  return prompt == "user name" ? "username" : prompt;
}

// Follows the lines of a reply as it arrives: a reply ends with a line
// whose code is not followed by "-".
class ReplyLines {
 public:
  // True once the final line has ended.
  bool Feed(const char* data, size_t size) {
    // Only the first four characters of each line are kept; at each line feed a fourth character
    // of '-' marks a continuation, and a line shorter than four characters counts as final. State
    // persists across calls, so a line split between reads is still tracked: "250-A\r\n" then "250
    // B\r\n" ends at the second feed.
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        const bool continued = length_ >= 4 && prefix_[3] == '-';
        length_ = 0;
        if (!continued) return true;
        continued_ = true;
      } else if (length_ < 4) {
        prefix_[length_++] = data[i];
      }
    }
    return false;
  }
  // Stays true once any continuation line has ended; Exchange uses it to keep reading past a full
  // buffer.
  bool inside_multiline() const { return continued_; }

 private:
  char prefix_[4] = {};
  size_t length_ = 0;
  bool continued_ = false;
};

}  // namespace

std::uint16_t DefaultSmtpPort() {
  // Computed once in a static initializer; getservbyname_r is the reentrant lookup, and s_port is
  // in network byte order, hence ntohs.
  static const std::uint16_t port = [] {
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r("smtp", "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found) {
      return static_cast<std::uint16_t>(ntohs(static_cast<std::uint16_t>(found->s_port)));
    }
    return static_cast<std::uint16_t>(25);
  }();
  return port;
}

struct SmtpConnection::Transport {
  UniqueFd socket;
  SslCtxPtr context;
  SslPtr ssl;  // destroyed before the context

  // Loops over partial writes until every byte is out; the TLS path holds SIGPIPE because
  // SSL_write cannot pass MSG_NOSIGNAL, and the plain path retries only on EINTR. Any error or
  // zero-byte write gives false.
  bool SendAll(const char* data, size_t size) {
    if (ssl) {
      SigpipeHold hold;
      while (size > 0) {
        const int n = SSL_write(ssl.get(), data, static_cast<int>(size));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
      }
      return true;
    }
    while (size > 0) {
      const ssize_t n = ::send(socket.get(), data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Bytes received, 0 when the peer closed, -1 on failure.
  long Receive(char* buffer, size_t size) {
    // SSL_ERROR_ZERO_RETURN is an orderly close_notify; SSL_ERROR_SYSCALL with an empty error
    // queue and errno 0 is a peer that dropped the TCP link without one, also reported as closed.
    if (ssl) {
      const int n = SSL_read(ssl.get(), buffer, static_cast<int>(size));
      if (n > 0) return n;
      const int reason = SSL_get_error(ssl.get(), n);
      if (reason == SSL_ERROR_ZERO_RETURN) return 0;
      if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return 0;
      ERR_clear_error();
      return -1;
    }
    for (;;) {
      const ssize_t n = ::recv(socket.get(), buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }

  // 1 readable, 0 nothing within the wait, -1 failed.
  int WaitReadable(int timeout_ms) {
    // Decrypted bytes already buffered inside the TLS session are invisible to poll, so they are
    // checked first.
    if (ssl && SSL_pending(ssl.get()) > 0) return 1;
    pollfd entry{socket.get(), POLLIN, 0};
    const int n = ::poll(&entry, 1, timeout_ms);
    // EINTR counts as "nothing yet", so Exchange loops and rechecks its deadline.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n > 0 ? 1 : 0;
  }

  // Blocks without a time-out until the socket accepts writes, retrying on EINTR.
  void WaitWritable() {
    pollfd entry{socket.get(), POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // Drops whatever the server sent that nobody read.
  void Discard() {
    // Called before every command, so that unsolicited or leftover lines are not read as that
    // command's reply.
    char scratch[kChunk];
    if (ssl) {
      // Non-blocking, so that a record without application data (a session
      // ticket) does not wait for the receive time-out.
      const int flags = fcntl(socket.get(), F_GETFL);
      fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
      while (WaitReadable(0) == 1 && SSL_read(ssl.get(), scratch, sizeof scratch) > 0) {
      }
      ERR_clear_error();
      // The original flags are restored so later reads block again.
      fcntl(socket.get(), F_SETFL, flags);
      return;
    }
    while (WaitReadable(0) == 1 && Receive(scratch, sizeof scratch) > 0) {
    }
  }

  // Builds a fresh context on each call: TLS 1.2 minimum, the system store plus any extra CA file,
  // and peer verification. An IP literal is verified against the certificate's addresses; a name
  // is sent as SNI and checked as the host. On failure ssl is reset, so encrypted() stays false
  // and Close sends no TLS shutdown.
  bool Handshake(const std::string& host, const TlsOptions& options, std::string* error) {
    ERR_clear_error();
    context.reset(SSL_CTX_new(TLS_client_method()));
    if (!context) {
      *error = FormatMessage(msg::kMailTlsSetup, OpenSslReason().c_str());
      return false;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context.get());
    if (!options.extra_ca_file.empty() &&
        SSL_CTX_load_verify_locations(context.get(), options.extra_ca_file.c_str(), nullptr) != 1) {
      const std::string reason = options.extra_ca_file + ": " + OpenSslReason();
      *error = FormatMessage(msg::kMailTlsSetup, reason.c_str());
      return false;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    ssl.reset(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) {
      *error = FormatMessage(msg::kMailTlsSetup, OpenSslReason().c_str());
      ssl.reset();
      return false;
    }
    // in6_addr is large enough to receive either address family from inet_pton.
    in6_addr ip{};
    const bool literal =
        inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
    if (literal) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl.get(), host.c_str());
      SSL_set1_host(ssl.get(), host.c_str());
    }
    SigpipeHold hold;
    if (SSL_connect(ssl.get()) != 1) {
      // A failed certificate check is named by its verify result; otherwise the error queue
      // supplies the reason.
      const long verify = SSL_get_verify_result(ssl.get());
      const std::string reason =
          verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslReason();
      *error = FormatMessage(msg::kMailTlsHandshake, host.c_str(), reason.c_str());
      ERR_clear_error();
      ssl.reset();
      return false;
    }
    return true;
  }
};

SmtpConnection::SmtpConnection() : port_(DefaultSmtpPort()) {}

SmtpConnection::~SmtpConnection() { Close(); }

// True only after a successful handshake, since Handshake resets ssl on every failure.
bool SmtpConnection::encrypted() const { return transport_ && transport_->ssl != nullptr; }

// The default hooks give up on a rejection (0), ignore errors and replies, and let every piece of
// a long command go on.
int SmtpConnection::OnRejected(int, const std::string&) { return 0; }
int SmtpConnection::OnError(int, const std::string&) { return 0; }
void SmtpConnection::OnReply(const std::string&, int, const std::string&) {}
bool SmtpConnection::OnProgress(const std::string&, size_t, size_t) { return true; }

int SmtpConnection::Error(int code) {
  // A broken exchange clears connected_, so that Close does not send QUIT over a dead link.
  if (code == -1) connected_ = false;
  return OnError(code, last_reply_);
}

// A reply without a code (a closed connection, a stray line) is never taken
// for success: it fails as a broken exchange.
int SmtpConnection::Fail(int code) {
  // Fail(550) returns 550 and Fail(0) returns -1; either way OnError sees the last reply.
  Error(code);
  return code != 0 ? code : -1;
}

int SmtpConnection::Exchange(const std::string* command) {
  if (!transport_ || !transport_->socket.valid()) {
    last_reply_.clear();
    return -1;
  }
  Transport& link = *transport_;
  if (command != nullptr) {
    // Sends in pieces of at most 1024 bytes; OnProgress runs only for longer commands: a 2500-byte
    // command reports 1024, 2048 and 2500.
    link.Discard();
    const size_t total = command->size();
    size_t sent = 0;
    while (sent < total) {
      const size_t chunk = std::min(kChunk, total - sent);
      if (!link.SendAll(command->data() + sent, chunk)) {
        last_reply_.clear();
        return -1;
      }
      sent += chunk;
      if (total > kChunk && !OnProgress(*command, sent, total)) {
        last_reply_.clear();
        return -1;
      }
    }
  }
  link.WaitWritable();

  // A reply is read up to its final line, so that no line of it is left to
  // be taken for the reply to the next command. The text keeps at most the
  // first 1024 bytes.
  std::string text;
  text.reserve(kChunk);
  ReplyLines lines;
  bool broken = false;
  // The earlier of the per-reply time-out and the overall limit: with a 30 s reply time-out and 10
  // s left of the limit, the wait ends after 10 s. Only passing the overall limit sets failure_.
  const auto deadline = std::min(
      std::chrono::steady_clock::now() + std::chrono::seconds(reply_timeout_), give_up_at_);
  char chunk[kChunk];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (now >= give_up_at_) {
        failure_ = FormatMessage(msg::kMailTimeLimit, server_.c_str(), time_limit_);
      }
      broken = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // At least 1 ms, so a sub-millisecond remainder still waits briefly instead of polling without
    // pause.
    const int ready = link.WaitReadable(static_cast<int>(std::max<long long>(1, left)));
    if (ready < 0) {
      broken = true;
      break;
    }
    if (ready == 0) continue;
    const size_t room = kChunk - text.size();
    // With the text full, reads still go on into the whole chunk and are discarded, so the rest of
    // a long multi-line reply is consumed rather than left for the next command.
    const long n = link.Receive(chunk, room > 0 ? room : sizeof chunk);
    if (n < 0) {
      broken = true;
      break;
    }
    if (n == 0) break;  // closed: the code comes from what arrived
    text.append(chunk, std::min(static_cast<size_t>(n), room));
    // The whole read is fed, the discarded part included, so the end of the reply is found even
    // past 1024 bytes.
    if (lines.Feed(chunk, static_cast<size_t>(n))) break;
    // A full buffer with no continuation line seen stops reading instead of waiting for a line
    // end.
    if (text.size() == kChunk && !lines.inside_multiline()) break;  // buffer full
  }
  // Only the final line end is removed: "250-A\r\n250 B\r\n" becomes "250-A\r\n250 B"; text
  // without any line feed is kept whole.
  const size_t last_feed = text.rfind('\n');
  if (last_feed != std::string::npos) {
    size_t end = last_feed;
    if (end > 0 && text[end - 1] == '\r') --end;
    text.resize(end);
  }
  last_reply_ = text;
  // A broken exchange still keeps the partial text in last_reply_ for OnError to see.
  if (broken) return -1;
  const int code = ReplyCode(last_reply_);
  // For the greeting the OnReply hook gets this empty command.
  static const std::string kNoCommand;
  OnReply(command != nullptr ? *command : kNoCommand, code, last_reply_);
  return code;
}

bool SmtpConnection::Connect(const std::string& server) {
  Close();
  server_ = server;
  // The overall limit covers resolving, connecting, the handshake, the greeting, HELO/EHLO and the
  // login.
  give_up_at_ = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_);
  failure_.clear();
  last_reply_.clear();
  connected_ = false;
  extended_ = false;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  const int looked = getaddrinfo(server.c_str(), service.c_str(), &hints, &found);
  if (looked != 0 || found == nullptr) {
    failure_ = FormatMessage(msg::kMailCannotResolve, server.c_str(), gai_strerror(looked));
    return false;
  }
  // Frees the address list on every return from here on.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

  auto link = std::make_unique<Transport>();
  // Each resolved address is tried in turn; failure_ keeps the error of the latest failed connect
  // and is cleared once one succeeds.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) continue;
    // The time-outs also bound the connect itself.
    const timeval limit{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
      link->socket.reset(fd.release());
      break;
    }
    failure_ = FormatMessage(msg::kMailCannotConnect, server.c_str(), std::strerror(errno));
  }
  // If every socket() call failed, failure_ stays empty here.
  if (!link->socket.valid()) return false;
  failure_.clear();
  transport_ = std::move(link);

  // With implicit TLS the server speaks only TLS, so the handshake precedes reading the greeting.
  if (tls_.mode == TlsMode::kImplicit && !transport_->Handshake(server, tls_, &failure_)) {
    Close();
    return false;
  }
  const int greeting = Exchange(nullptr);
  if (greeting != 220) {
    Error(greeting);
    // connected_ is still false, so Close sends no QUIT after a bad greeting.
    Close();
    return false;
  }
  if (!Hello(server)) {
    Close();
    return false;
  }
  // The login result is ignored: Connect succeeds even if the server refuses it, and Send retries
  // once if MAIL FROM is answered 530.
  if (extended_) AuthLogin();
  return true;
}

bool SmtpConnection::Hello(const std::string& server) {
  // If EHLO is disabled or not answered 250, the same line is rewritten in place to HELO by
  // changing its first two letters.
  std::string line = "EHLO " + ComputerName() + "\r\n";
  int code = 0;
  extended_ = false;
  if (use_ehlo_) {
    code = Exchange(line);
    extended_ = code == 250;
  }
  if (!extended_) {
    line[0] = 'H';
    line[1] = 'E';
    code = Exchange(line);
  }
  if (code != 250) {
    Error(code);
    return false;
  }
  // Set before STARTTLS, so a refused STARTTLS still gets a QUIT from Close.
  connected_ = true;
  if (tls_.mode == TlsMode::kOpportunistic || tls_.mode == TlsMode::kStartTls) {
    const bool offered = extended_ && Offers(last_reply_, "STARTTLS");
    if (!offered) {
      if (tls_.mode == TlsMode::kOpportunistic) return true;
      failure_ = FormatMessage(msg::kMailNoStartTls, server.c_str());
      return false;
    }
    if (!StartTls(server)) return false;
    // SMTP requires a fresh EHLO after STARTTLS, since the server forgets what the plain session
    // negotiated.
    line[0] = 'E';
    line[1] = 'H';
    code = Exchange(line);
    if (code != 250) {
      Error(code);
      return false;
    }
  }
  return true;
}

bool SmtpConnection::StartTls(const std::string& server) {
  // Only 220 lets the handshake start; on a refusal failure_ is replaced by a message quoting the
  // server's reply.
  const int code = Exchange(std::string("STARTTLS\r\n"));
  if (code != 220) {
    Error(code);
    failure_ = FormatMessage(msg::kMailStartTlsRefused, server.c_str(), last_reply_.c_str());
    return false;
  }
  if (!transport_->Handshake(server, tls_, &failure_)) {
    connected_ = false;  // no plain QUIT after a broken handshake
    return false;
  }
  return true;
}

int SmtpConnection::AuthLogin() {
  // Without a user name no AUTH command is sent and 0 is returned. The outer loop starts AUTH
  // LOGIN at most three times and then fails with 535; the inner loop answers at most four 334
  // prompts by their wording. For a 535, OnRejected steers: 0 fails with 535, 1 starts again, 334
  // continues. A normal run: 334 username, user sent; 334 password, password sent; 235 gives 0.
  if (user_.empty()) return 0;
  for (int start = 0;; ++start) {
    if (start == kMaxAuthStarts) return Fail(535);
    int code = Exchange(std::string("AUTH LOGIN\r\n"));
    if (code != 334) {
      OnRejected(code, last_reply_);
      // A reply without a code becomes -1 here.
      return code != 0 ? code : -1;
    }
    for (int step = 0; code == 334; ++step) {
      if (step == kMaxAuthSteps) {
        failure_ = FormatMessage(msg::kMailAuthTooLong, server_.c_str());
        return Fail(-1);
      }
      const std::string prompt = LoginPrompt(last_reply_);
      if (prompt == "username") {
        code = Exchange(Base64Encode(user_) + "\r\n");
      } else if (prompt == "password") {
        code = Exchange(Base64Encode(password_) + "\r\n");
      } else {
        // An unknown prompt is reported and 334 returned without Fail, so connected_ is left
        // untouched.
        OnError(334, last_reply_);
        return 334;
      }
      if (code == 535) {
        code = OnRejected(535, last_reply_);
        if (code == 0) code = 535;
      }
    }
    if (code == 1) continue;
    if (code == 235) return 0;
    return Fail(code);
  }
}

int SmtpConnection::Send(MailMessage& message) {
  // Without a sender or any recipient nothing is sent and -1 is returned.
  if (message.from().address.empty() ||
      (message.to().address.empty() && message.more_to().empty())) {
    return -1;
  }
  // Each message gets the full overall limit anew.
  give_up_at_ = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_);
  const std::string mail_from = "MAIL FROM: <" + EnvelopeAddress(message.from().address) + ">\r\n";
  int code = Exchange(mail_from);
  // One authentication per refusal: a server that still refuses after it
  // is not asked again.
  if (code == 530 && !user_.empty()) {
    AuthLogin();
    code = Exchange(mail_from);
  }
  if (code != 250) {
    return Fail(code);
  }

  // Refused recipients go to OnRejected and do not stop the rest; the message fails only when none
  // is accepted, and then with the last recipient's reply code. Two refusals out of three still
  // send.
  int accepted = 0;
  auto recipient = [&](const MailAddress& to) {
    code = Exchange("RCPT TO: <" + EnvelopeAddress(to.address) + ">\r\n");
    if (code == 250 || code == 251) {
      ++accepted;
    } else {
      OnRejected(code, last_reply_);
    }
  };
  if (!message.to().address.empty()) recipient(message.to());
  for (const MailAddress& to : message.more_to()) recipient(to);
  for (const MailAddress& blind : message.blind()) recipient(blind);
  if (accepted == 0) {
    return Fail(code);
  }

  code = Exchange(std::string("DATA\r\n"));
  if (code != 354) {
    return Fail(code);
  }
  std::string data = message.Compose();
  // The line holding a single dot ends the DATA section.
  data += "\r\n.\r\n";
  code = Exchange(data);
  if (code != 250) {
    return Fail(code);
  }
  return 0;
}

void SmtpConnection::Close() {
  if (!transport_) return;
  if (transport_->socket.valid()) {
    // QUIT is sent only while connected_; any reply other than 221 is reported through Error.
    if (connected_) {
      const int code = Exchange(std::string("QUIT\r\n"));
      if (code != 221) Error(code);
      connected_ = false;
    }
    if (transport_->ssl) {
      // SSL_shutdown writes close_notify, so SIGPIPE is held for a peer that already closed.
      SigpipeHold hold;
      SSL_shutdown(transport_->ssl.get());
      ERR_clear_error();
    }
    ::shutdown(transport_->socket.get(), SHUT_RDWR);
  }
  // Resetting transport_ releases the TLS objects and the socket.
  transport_.reset();
}

}  // namespace vlm
