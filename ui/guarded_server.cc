#include "ui/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vlm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLinger{200};

// Polls in short slices so that a stop of the server is seen soon.
bool WaitFor(int sock, short events, Clock::time_point until,
             const std::atomic<socket_t>& listening) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || listening == INVALID_SOCKET) return false;
    pollfd fd{sock, events, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

Clock::time_point After(time_t sec, time_t usec) {
  return Clock::now() + std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

bool Address(int sock, bool peer, std::string* ip, int* port) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(sock, raw, &length) : ::getsockname(sock, raw, &length)) != 0 ||
      address.sin_family != AF_INET) {
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  *ip = text;
  *port = ntohs(address.sin_port);
  return true;
}

// The library's request handling over a socket whose next request head we
// have read ourselves: reads take the buffered bytes first, and none goes
// on past the request's deadline.
class GuardedStream final : public httplib::Stream {
 public:
  enum class Head { kReady, kClosed, kSlow, kTooLarge };

  GuardedStream(int sock, const std::atomic<socket_t>& listening, time_t read_sec, time_t read_usec,
                time_t write_sec, time_t write_usec)
      : sock_(sock),
        listening_(listening),
        read_sec_(read_sec),
        read_usec_(read_usec),
        write_sec_(write_sec),
        write_usec_(write_usec) {}

  bool is_readable() const override {
    return held() > 0 || WaitFor(sock_, POLLIN, ReadUntil(), listening_);
  }
  bool is_writable() const override {
    return WaitFor(sock_, POLLOUT, After(write_sec_, write_usec_), listening_);
  }
  ssize_t read(char* ptr, size_t size) override {
    if (held() > 0) {
      const size_t n = std::min(size, held());
      buffer_.copy(ptr, n, taken_);
      taken_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFor(sock_, POLLIN, ReadUntil(), listening_)) return -1;
    return ::recv(sock_, ptr, size, 0);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(sock_, true, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(sock_, false, &ip, &port);
  }
  socket_t socket() const override { return sock_; }

  // Whether a next request starts within `idle` (bytes of it may be held).
  bool WaitForRequest(Clock::time_point idle) const {
    return held() > 0 || WaitFor(sock_, POLLIN, idle, listening_);
  }

  // Reads the next request's head (and whatever follows it in the same
  // reads) into the buffer, within the limits.
  Head ReadHead(const ConnectionLimits& limits) {
    buffer_.erase(0, taken_);
    taken_ = 0;
    deadline_ = Clock::now() + limits.head_deadline;
    char chunk[8192];
    for (;;) {
      // The head ends at its first empty line; lines may end in LF alone.
      size_t end = std::min(buffer_.find("\n\r\n"), buffer_.find("\n\n"));
      if (end != std::string::npos) {
        const size_t lines =
            static_cast<size_t>(std::count(buffer_.begin(), buffer_.begin() + end, '\n'));
        if (end > limits.max_head_bytes || lines > limits.max_header_lines) return Head::kTooLarge;
        deadline_ = Clock::now() + limits.body_deadline;
        return Head::kReady;
      }
      if (buffer_.size() > limits.max_head_bytes) return Head::kTooLarge;
      if (!WaitFor(sock_, POLLIN, deadline_, listening_)) {
        return buffer_.empty() ? Head::kClosed : Head::kSlow;
      }
      const ssize_t got = ::recv(sock_, chunk, sizeof chunk, 0);
      if (got <= 0) return Head::kClosed;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  size_t held() const { return buffer_.size() - taken_; }
  Clock::time_point ReadUntil() const { return std::min(deadline_, After(read_sec_, read_usec_)); }

  const int sock_;
  const std::atomic<socket_t>& listening_;
  const time_t read_sec_, read_usec_, write_sec_, write_usec_;
  std::string buffer_;
  size_t taken_ = 0;
  Clock::time_point deadline_ = Clock::now();
};

// Answers a refusal and closes the sending side. `linger`: how long to read
// on (and drop) what the peer still sends, so that our answer is not lost
// to a reset; never more than 256 KiB.
void Answer(int sock, int status, const char* reason, const std::string& page,
            std::chrono::milliseconds linger) {
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
                           "Content-Security-Policy: default-src 'none'; style-src 'self'\r\n"
                           "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
                           "Content-Length: " +
                           std::to_string(page.size()) + "\r\n\r\n" + page;
  // Best effort: the peer may be gone or not reading.
  (void)::send(sock, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + linger;
  char dropped[8192];
  for (size_t total = 0; total < 256 * 1024;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd fd{sock, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(sock, dropped, sizeof dropped, 0);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
}

struct SocketCloser {
  int sock;
  ~SocketCloser() {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
};

}  // namespace

long PeerAccount(int sock) {
  sockaddr_in peer{}, local{};
  socklen_t length = sizeof peer;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    return -1;
  }
  length = sizeof local;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  // The peer's own socket is listed with its address first and ours second;
  // addresses are printed as the raw 32-bit value, ports in host order.
  char peer_end[32], our_end[32];
  std::snprintf(peer_end, sizeof peer_end, "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
  std::snprintf(our_end, sizeof our_end, "%08X:%04X", local.sin_addr.s_addr, ntohs(local.sin_port));
  // The table is read in pieces while other sockets come and go, and a row
  // can slip between two pieces: look again before calling the peer a
  // stranger, or a busy machine would cap the user's own browser.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local_end, remote_end, state, queues, timer, retransmits;
      long uid = -1;
      fields >> slot >> local_end >> remote_end >> state >> queues >> timer >> retransmits >> uid;
      if (fields && local_end == peer_end && remote_end == our_end) return uid;
    }
  }
  return -1;
}

GuardedServer::GuardedServer(std::function<std::string(int status)> refusal,
                             ConnectionLimits limits)
    : refusal_(std::move(refusal)), limits_(limits), own_account_(::geteuid()) {
  // The library owns the queue it is handed (and deletes it).
  const int threads = limits_.threads;
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

void GuardedServer::WidenBacklog() {
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool GuardedServer::Admit(long account) {
  if (account == own_account_) return true;
  std::lock_guard<std::mutex> guard(mutex_);
  int& open = open_[account];
  if (open >= limits_.connections_per_account || foreign_open_ >= limits_.threads / 2) {
    if (open == 0) open_.erase(account);
    return false;
  }
  ++open;
  ++foreign_open_;
  return true;
}

void GuardedServer::Release(long account) {
  if (account == own_account_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (--open_[account] == 0) open_.erase(account);
  --foreign_open_;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const SocketCloser closer{sock};
  const long account = PeerAccount(sock);

  if (!Admit(account)) {
    // No lingering here: a flood of refused connections must not hold threads.
    Answer(sock, 503, "Service Unavailable", refusal_(503), std::chrono::milliseconds(0));
    return false;
  }
  struct Admitted {
    GuardedServer& server;
    long account;
    ~Admitted() { server.Release(account); }
  } const admitted{*this, account};

  GuardedStream stream(sock, svr_sock_, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                       write_timeout_usec_);
  bool ok = false;
  for (size_t count = keep_alive_max_count_; count > 0; --count) {
    if (!stream.WaitForRequest(Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_))) break;
    switch (stream.ReadHead(limits_)) {
      case GuardedStream::Head::kReady: break;
      case GuardedStream::Head::kClosed: return ok;
      case GuardedStream::Head::kSlow:
        Answer(sock, 408, "Request Timeout", refusal_(408), kLinger);
        return false;
      case GuardedStream::Head::kTooLarge:
        Answer(sock, 431, "Request Header Fields Too Large", refusal_(431), kLinger);
        return false;
    }
    bool closed = false;
    ok = process_request(stream, count == 1, closed, nullptr);
    if (!ok || closed) break;
  }
  return ok;
}

}  // namespace vlm
