#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/ssl_handles.h"
#include "platform/text.h"

namespace vlm::test {

// Holds the server TLS context that each worker makes its own SSL object from in Serve.
struct HttpTestServer::Tls {
  SslCtxPtr ctx;
};

namespace {

// A throw-away certificate for 127.0.0.1, signed by its own key.
std::unique_ptr<HttpTestServer::Tls> MakeTls() {
  // A fresh key and certificate are made on each TLS server start. The certificate is valid from a
  // minute ago until a day ahead.
  EvpKeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a test key");
  // The value 2 selects an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is set to the subject, so the certificate is self-signed.
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the test certificate");
  }
  auto tls = std::make_unique<HttpTestServer::Tls>();
  tls->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls->ctx || SSL_CTX_use_certificate(tls->ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls->ctx.get(), key.get()) != 1) {
    throw std::runtime_error("cannot set up the test TLS context");
  }
  return tls;
}

// Plain or TLS reads and writes on one accepted socket.
struct Channel {
  int fd;
  SSL* ssl;
  // Returns the byte count, or 0 or a negative value when the peer closed or the read failed;
  // callers treat both as the end.
  long Read(char* buffer, size_t size) {
    if (ssl != nullptr) return SSL_read(ssl, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  }
  // Loops because send and SSL_write may put out fewer bytes than asked. MSG_NOSIGNAL keeps a
  // closed peer from raising SIGPIPE on the plain path.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      const long put = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                      : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (put <= 0) return false;
      data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
  }
};

// Reads until the blank line that ends the head, giving up after more than 64 KiB without one or
// when the connection ends. Bytes that came after the head in the same read become the start of
// the body, which is then read up to the length ReadInt makes of Content-Length.
bool ReadRequest(Channel& channel, ReceivedRequest* request) {
  std::string raw;
  char buffer[16384];
  size_t head_end;
  while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
    if (raw.size() > 65536) return false;
    const long got = channel.Read(buffer, sizeof buffer);
    if (got <= 0) return false;
    raw.append(buffer, static_cast<size_t>(got));
  }
  const std::string_view head(raw.data(), head_end);
  size_t line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const size_t a = first.find(' ');
  const size_t b = first.find(' ', a + 1);
  // The request line needs two spaces: "GET /shop HTTP/1.1" gives method GET and target /shop, and
  // the version is ignored.
  if (a == std::string_view::npos || b == std::string_view::npos) return false;
  request->method = std::string(first.substr(0, a));
  request->target = std::string(first.substr(a + 1, b - a - 1));
  // Walks each header line after the request line. A line without a colon is skipped, and leading
  // spaces are trimmed from the value.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  request->body = raw.substr(head_end + 4);
  const size_t length = static_cast<size_t>(ReadInt(request->Header("Content-Length")));
  while (request->body.size() < length) {
    const long got = channel.Read(buffer, sizeof buffer);
    if (got <= 0) return false;
    request->body.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Reason phrase for the status line; codes not listed here get the word Status.
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// Lets 127.0.0.1 bypass any proxy configured in the environment, so the
// tests never leave the machine.
void BypassProxyForLoopback() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    const std::string current = value != nullptr ? value : "";
    if (current.find("127.0.0.1") != std::string::npos) continue;
    ::setenv(name, (current.empty() ? std::string("127.0.0.1") : current + ",127.0.0.1").c_str(),
             1);
  }
}

}  // namespace

// Linear match that ignores letter case; the first header with the name wins.
std::string ReceivedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (LowerAscii(key) == LowerAscii(name)) return value;
  }
  return "";
}

bool ReceivedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (LowerAscii(header.first) == LowerAscii(name)) return true;
  }
  return false;
}

HttpTestServer::HttpTestServer(Handler handler, bool tls) : handler_(std::move(handler)) {
  BypassProxyForLoopback();
  if (tls) tls_ = MakeTls();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back into port_.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once listen_fd_ and port_ are set, because AcceptLoop reads them.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes workers blocked in a read of a client that sends nothing.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  // The acceptor is joined before workers_ is walked, so no worker can be added while they are
  // being joined.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listen_fd_);
}

std::string HttpTestServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::vector<ReceivedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The wait ends early once stopping_ is set, so a long delay or stall cannot hold up the
  // destructor.
  wake_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long the loop takes to notice stopping_.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Checked again under the lock, so no worker starts after the destructor has shut down the
    // open sockets.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpTestServer::Serve(int fd) {
  // A client that hangs up makes writes raise SIGPIPE in this thread; kept
  // blocked, it is dropped with the thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  SslPtr ssl;
  if (tls_) {
    ssl.reset(SSL_new(tls_->ctx.get()));
    SSL_set_fd(ssl.get(), fd);
  }
  Channel channel{fd, ssl.get()};
  ReceivedRequest request;
  // A failed handshake or an unreadable request skips the answer, but the socket is still closed
  // below.
  if ((!ssl || SSL_accept(ssl.get()) == 1) && ReadRequest(channel, &request)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const CannedResponse response = handler_(request);
    Pause(response.delay);
    std::string head = StrPrintf("HTTP/1.1 %d %s\r\nContent-Length: %zu\r\nConnection: close\r\n",
                                 response.status, Reason(response.status), response.body.size());
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    // Content-Length always gives the full body size. With stall_after set, only that many bytes
    // go out, and then the server waits out stall before closing.
    const size_t sent = response.stall_after.value_or(response.body.size());
    if (channel.Write(head) && channel.Write(std::string_view(response.body).substr(0, sent)) &&
        response.stall_after) {
      Pause(response.stall);
    }
    if (ssl) SSL_shutdown(ssl.get());
  }
  // Clears this thread's OpenSSL error queue so a failed handshake or write does not leave errors
  // behind.
  ERR_clear_error();
  ssl.reset();
  // The fd is removed from open_fds_ under the lock before it is closed, so the destructor never
  // shuts down an fd number that was already closed and reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  ::close(fd);
}

}  // namespace vlm::test
