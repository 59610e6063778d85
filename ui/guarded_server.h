// The main window's HTTP server with a guard on each connection, in front of
// the request gate of ui/web_server.cc: what a client can cost before any
// token is looked at.
//
// - A request's head (request line and headers) must arrive within
//   head_deadline of its first byte, else 408 and the connection closes;
//   its body within body_deadline. A client that drips bytes cannot hold a
//   server thread for longer.
// - A head larger than max_head_bytes or with more than max_header_lines
//   headers is answered 431 and the connection closed, having read no more
//   than about the limit.
// - On 127.0.0.1 every local client has the same address (and may pick any
//   other of 127/8), so the client is the local account that owns the
//   connecting socket. Another account keeps at most
//   connections_per_account connections open, and all other accounts
//   together at most half the threads; more are answered 503 at once. The
//   user's own account is not capped: the page is its.
//
// The server otherwise behaves as httplib::Server, whose routes, handlers
// and settings (keep-alive, read and write timeouts) it keeps.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vlm {

struct ConnectionLimits {
  std::chrono::milliseconds head_deadline{5000};
  std::chrono::milliseconds body_deadline{30000};
  size_t max_head_bytes = 64 * 1024;
  size_t max_header_lines = 100;
  int connections_per_account = 4;
  int threads = 16;
};

// The account (uid) that owns the other end of a TCP connection on this
// machine, read from /proc/net/tcp; -1 when it cannot be told (the peer has
// gone, or it is not an IPv4 socket of this machine).
long PeerAccount(int sock);

class GuardedServer : public httplib::Server {
 public:
  // `refusal` gives the HTML page of a refusal the guard answers itself
  // (408, 431, 503).
  explicit GuardedServer(std::function<std::string(int status)> refusal,
                         ConnectionLimits limits = {});

  // Call after binding: the library listens with a queue of 5, which a
  // burst of connections (anyone's) fills, and the user's then waits for
  // the retry a second later.
  void WidenBacklog();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Counts a connection of `account` in; false when it is over its share.
  bool Admit(long account);
  void Release(long account);

  const std::function<std::string(int status)> refusal_;
  const ConnectionLimits limits_;
  const long own_account_;
  std::mutex mutex_;
  std::map<long, int> open_;  // accounts other than ours: open connections
  int foreign_open_ = 0;
};

}  // namespace vlm
