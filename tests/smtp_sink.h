// A plain SMTP sink for the outbox tests and benchmark: listens on
// 127.0.0.1 at a port the system picks, answers every session (no TLS, no
// login) and counts the messages it takes. Stop (or destruction) closes the
// listener, so the port refuses connections again: a peer that is "down".
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlm::test {

class SmtpSink {
 public:
  // Listens on `port` when given (a peer coming back where it was), else on
  // any free port.
  explicit SmtpSink(std::uint16_t port = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener_, 64) == 0;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~SmtpSink() { Stop(); }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  int messages() const { return messages_.load(); }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> guard(lock_);
    return bodies_;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      Session(peer);
      ::close(peer);
    }
  }

  static bool Say(int fd, const std::string& line) {
    const std::string out = line + "\r\n";
    return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }

  // Reads one CR LF line; false when the peer went or stays silent.
  bool ReadLine(int fd, std::string* buffer, std::string* line) {
    for (;;) {
      const size_t end = buffer->find("\r\n");
      if (end != std::string::npos) {
        *line = buffer->substr(0, end);
        buffer->erase(0, end + 2);
        return true;
      }
      pollfd wait{fd, POLLIN, 0};
      if (stop_ || ::poll(&wait, 1, 5000) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer->append(chunk, static_cast<size_t>(got));
    }
  }

  void Session(int fd) {
    std::string buffer;
    std::string line;
    if (!Say(fd, "220 sink ready")) return;
    while (ReadLine(fd, &buffer, &line)) {
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO" || verb == "HELO") {
        Say(fd, "250 sink");
      } else if (verb == "DATA") {
        Say(fd, "354 go on");
        std::string body;
        while (ReadLine(fd, &buffer, &line) && line != ".") body += line + "\n";
        {
          std::lock_guard<std::mutex> guard(lock_);
          bodies_.push_back(std::move(body));
        }
        ++messages_;
        Say(fd, "250 taken");
      } else if (verb == "QUIT") {
        Say(fd, "221 bye");
        return;
      } else {
        Say(fd, "250 ok");
      }
    }
  }

  int listener_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> messages_{0};
  std::mutex lock_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

}  // namespace vlm::test
