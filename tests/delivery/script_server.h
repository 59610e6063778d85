// A scripted SMTP peer for the tests: listens on 127.0.0.1, takes one
// connection per script in turn and plays it: lines to say, commands to
// hear (checked by their start), pauses and hang-ups. Whatever differs from
// the script is recorded as an error and ends that connection.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlm::test {

struct Step {
  enum Kind { kSay, kHear, kHearData, kPause, kHangUp } kind;
  std::string text;  // what to say, or how a heard line must begin
  int ms = 0;
};
inline Step Say(std::string text) { return {Step::kSay, std::move(text)}; }
inline Step Hear(std::string start) { return {Step::kHear, std::move(start)}; }
inline Step HearData() { return {Step::kHearData, {}}; }
inline Step Pause(int ms) { return {Step::kPause, {}, ms}; }
inline Step HangUp() { return {Step::kHangUp, {}}; }

using Script = std::vector<Step>;

// A socket listening on 127.0.0.1 at a port the system picks.
inline int ListenOnLoopback(std::uint16_t* port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 8);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return listener;
}

class ScriptServer {
 public:
  explicit ScriptServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  explicit ScriptServer(Script script) : ScriptServer(std::vector<Script>{std::move(script)}) {}
  ~ScriptServer() {
    stop_ = true;
    Finish();
    ::close(listener_);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until every script has been played (or given up).
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::vector<std::string> data() {
    std::lock_guard lock(mutex_);
    return data_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kWait = std::chrono::seconds(10);

  void Error(std::string text) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(text));
  }

  // Reads until `end` is in the pending bytes; false on close or time-out.
  bool ReadUntil(int fd, const std::string& end, std::string* out) {
    const auto deadline = Clock::now() + kWait;
    for (;;) {
      const size_t at = pending_.find(end);
      if (at != std::string::npos) {
        *out = pending_.substr(0, at + end.size());
        pending_.erase(0, at + end.size());
        return true;
      }
      if (Clock::now() >= deadline || stop_) return false;
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  void Play(int fd, const Script& script) {
    pending_.clear();
    for (const Step& step : script) {
      switch (step.kind) {
        case Step::kSay: ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL); break;
        case Step::kPause: std::this_thread::sleep_for(std::chrono::milliseconds(step.ms)); break;
        case Step::kHangUp: return;
        case Step::kHear: {
          std::string line;
          if (!ReadUntil(fd, "\r\n", &line)) {
            Error("no line where \"" + step.text + "\" was expected");
            return;
          }
          {
            std::lock_guard lock(mutex_);
            heard_.push_back(line.substr(0, line.size() - 2));
          }
          if (line.compare(0, step.text.size(), step.text) != 0) {
            Error("heard \"" + line.substr(0, line.size() - 2) + "\", expected \"" + step.text +
                  "\"");
            return;
          }
          break;
        }
        case Step::kHearData: {
          std::string data;
          if (!ReadUntil(fd, "\r\n.\r\n", &data)) {
            Error("no end of data");
            return;
          }
          std::lock_guard lock(mutex_);
          data_.push_back(data.substr(0, data.size() - 5));
          break;
        }
      }
    }
    // Script done: anything more from the client is unexpected.
    std::string extra;
    if (ReadUntil(fd, "\r\n", &extra)) Error("unexpected \"" + extra + "\"");
  }

  void Run() {
    for (const Script& script : scripts_) {
      int fd = -1;
      const auto deadline = Clock::now() + kWait;
      while (fd < 0 && Clock::now() < deadline && !stop_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (fd < 0) return;  // the client never came: the test sees it in heard()
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      Play(fd, script);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  std::vector<Script> scripts_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string pending_;
  std::mutex mutex_;
  std::vector<std::string> heard_;
  std::vector<std::string> errors_;
  std::vector<std::string> data_;
  int connections_ = 0;
};

// A port on 127.0.0.1 where nothing listens: connecting is refused.
inline std::uint16_t RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vlm::test
