// What a client without the token can cost the main window: a head that
// drips in or floods, and many connections from another account. Real
// sockets against the running window; every client stops by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ui/guarded_server.h"
#include "web_ui_fixture.h"

namespace vlm {
namespace {

using Clock = std::chrono::steady_clock;
using test::Contains;

struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

Socket Connect(int port) {
  Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return s;
}

// Sockets made while the calling thread acts as another account (nobody):
// the connection belongs to it. Only root can do so.
std::vector<Socket> ConnectAsAnotherAccount(int port, int count) {
  std::vector<Socket> sockets;
  EXPECT_EQ(::syscall(SYS_setresuid, -1, 65534, -1), 0);
  for (int i = 0; i < count; ++i) sockets.push_back(Connect(port));
  EXPECT_EQ(::syscall(SYS_setresuid, -1, 0, -1), 0);
  return sockets;
}

bool SendAll(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// What arrives until the peer closes or `limit` passes; `closed` tells which.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed) {
  const auto until = Clock::now() + limit;
  std::string text;
  *closed = false;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd fd_poll{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd_poll, 1, static_cast<int>(left.count())) <= 0) {
      return text;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      *closed = true;
      return text;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
}

class ConnectionGuardTest : public test::WebUiFixture {
 protected:
  std::string HeadStart() const {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ui_->port()) +
           "\r\nCookie: " + Cookie() + "\r\n";
  }
};

TEST_F(ConnectionGuardTest, HeadsTooLargeOrWithTooManyHeadersGet431) {
  const ConnectionLimits limits;
  const std::string big(8000, 'v');
  std::string many, large;
  for (int i = 0; i < 200; ++i) many += "X-Many-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 10; ++i) large += "X-Large-" + std::to_string(i) + ": " + big + "\r\n";
  std::string within;
  for (size_t i = 0; i < limits.max_header_lines - 4; ++i) within += "X-W: v\r\n";
  const struct {
    const char* what;
    std::string headers;
    const char* status;
  } cases[] = {
      {"ordinary", "Accept: text/html\r\n", "HTTP/1.1 200"},
      {"just within the count", within, "HTTP/1.1 200"},
      {"200 small headers", many, "HTTP/1.1 431"},
      {"80 KB of headers", large, "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    Socket s = Connect(ui_->port());
    SendAll(s.fd, HeadStart() + c.headers + "Connection: close\r\n\r\n");
    bool closed = false;
    const std::string answer = ReadUntilClosed(s.fd, std::chrono::seconds(5), &closed);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ": " << answer.substr(0, 80);
    EXPECT_TRUE(closed) << c.what;
  }
}

// 20,000 headers of 8 KB: the answer comes after the first 64 KiB, and the
// rest is never read.
TEST_F(ConnectionGuardTest, AHeaderFloodIsCutShort) {
  Socket s = Connect(ui_->port());
  std::atomic<size_t> sent{0};
  std::thread flood([&] {
    const std::string line = "X-Flood: " + std::string(8192 - 13, 'f') + "\r\n";
    if (!SendAll(s.fd, HeadStart())) return;
    for (int i = 0; i < 20000; ++i) {
      if (!SendAll(s.fd, line)) return;
      sent += line.size();
    }
  });
  bool closed = false;
  const std::string answer = ReadUntilClosed(s.fd, std::chrono::seconds(10), &closed);
  ::shutdown(s.fd, SHUT_RDWR);  // stops the flood if it is still going
  flood.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 80);
  EXPECT_TRUE(Contains(answer, "too large or too many"));
  EXPECT_LT(sent.load(), 20000u * 8192 / 10);

  // The window goes on answering.
  auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Twelve clients (more than the library's own eight threads) that send a
// header every quarter second and never finish. The user's page is
// answered, and they are cut at the head deadline; when they belong to
// another account (only root can try that), all but a few are refused at
// once.
TEST_F(ConnectionGuardTest, SlowClientsDoNotKeepTheUserOut) {
  const ConnectionLimits limits;
  constexpr int kSlow = 12;
  const bool other_account = ::geteuid() == 0;
  const auto start = Clock::now();
  std::vector<Socket> slow;
  if (other_account) {
    slow = ConnectAsAnotherAccount(ui_->port(), kSlow);
  } else {
    for (int i = 0; i < kSlow; ++i) slow.push_back(Connect(ui_->port()));
  }
  for (Socket& s : slow) SendAll(s.fd, HeadStart());
  std::atomic<bool> done{false};
  std::thread drip([&] {
    for (int i = 0; i < 60 && !done; ++i) {  // at most 15 s
      for (Socket& s : slow) (void)::send(s.fd, "X: y\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  client_->set_read_timeout(std::chrono::seconds(12));
  auto page = Get("/");
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(waited, std::chrono::seconds(2));

  int refused = 0, cut = 0;
  for (Socket& s : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limits.head_deadline + std::chrono::seconds(3) - (Clock::now() - start));
    bool closed = false;
    const std::string answer =
        ReadUntilClosed(s.fd, std::max(left, std::chrono::milliseconds(1)), &closed);
    refused += answer.rfind("HTTP/1.1 503", 0) == 0;
    cut += closed;
  }
  done = true;
  drip.join();
  EXPECT_EQ(cut, kSlow);
  if (other_account) {
    EXPECT_EQ(refused, kSlow - limits.connections_per_account);
  }
}

}  // namespace
}  // namespace vlm
