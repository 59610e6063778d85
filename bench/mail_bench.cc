// Run: cmake --build build-mail -j2 --target velmorant_bench &&
//      build-mail/bench/velmorant_bench --benchmark_filter=Mail
//
// Composes and sends 1,000 messages of 10 KB, one connection each, to an
// in-process SMTP sink on 127.0.0.1; items_per_second is messages per second.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "delivery/mime.h"
#include "delivery/smtp.h"

namespace {

// Accepts every command, one connection at a time.
class Sink {
 public:
  // Binds to loopback with port 0 left by the zero-initialised address, so the system picks a free
  // port; getsockname reads it back before the serving thread starts.
  Sink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve sees stop_ within its 50 ms poll; if a session is running, join waits until the client
  // ends it.
  ~Sink() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  static void Say(int fd, const char* text) { ::send(fd, text, strlen(text), MSG_NOSIGNAL); }

  // Keeps unread bytes in pending because a command or the end of the data can be split over
  // several recv calls.
  void Session(int fd) {
    Say(fd, "220 sink ready\r\n");
    std::string pending;
    bool in_data = false;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // A closed connection (0) or an error ends the session.
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      for (;;) {
        if (in_data) {
          // In data mode, waits for CRLF.CRLF: for "abc\r\n.\r\n", end is 3 and erasing 8 bytes
          // drops the message and its terminator.
          const size_t end = pending.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          pending.erase(0, end + 5);
          in_data = false;
          Say(fd, "250 queued\r\n");
          continue;
        }
        const size_t end = pending.find("\r\n");
        if (end == std::string::npos) break;
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        // Only DATA and QUIT are told apart; any other line, such as EHLO, MAIL or RCPT, gets 250.
        if (line.starts_with("DATA")) {
          in_data = true;
          Say(fd, "354 go on\r\n");
        } else if (line.starts_with("QUIT")) {
          Say(fd, "221 bye\r\n");
          return;
        } else {
          Say(fd, "250 ok\r\n");
        }
      }
    }
  }

  void Serve() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Sessions run one after another on this thread, so a second client waits in the listen
      // backlog.
      Session(fd);
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Appends lines until the text reaches at least 10,240 bytes, then cuts it to exactly that size,
// which may end mid-line.
std::string TenKilobytes() {
  std::string text;
  int line = 0;
  while (text.size() < 10 * 1024) {
    text += "Line " + std::to_string(++line) +
            ": the watched page changed; price 42.00, stock 17, seen at 10:42.\r\n";
  }
  text.resize(10 * 1024);
  return text;
}

void BM_MailComposeAndSend10KB(benchmark::State& state) {
  Sink sink;
  const std::string body = TenKilobytes();
  for (auto _ : state) {
    vlm::MailMessage message;
    message.set_from({"Velmorant", "alerts@example.com"});
    message.set_to({"", "reader@example.org"});
    message.set_subject("Page changed");
    vlm::MessagePart part;
    part.text = body;
    message.AddPart(std::move(part));
    // A new connection for each message, so each iteration also pays for the connect and the
    // greeting.
    vlm::SmtpConnection connection;
    connection.set_port(sink.port());
    // Any failure skips the benchmark and stops the loop.
    if (!connection.Connect("127.0.0.1") || connection.Send(message) != 0) {
      state.SkipWithError("delivery failed");
      break;
    }
    connection.Close();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MailComposeAndSend10KB)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
