// A stand-in for the push and chat services: a cpp-httplib server on
// 127.0.0.1 with one route per service's request shape (ntfy's root,
// Gotify's /message, Telegram's /bot<token>/sendMessage, Discord's and
// Slack's web hooks, Matrix's PUT of a room message, Pushover's
// /1/messages.json, a JSON web hook under /hook). It records every request
// that reaches a route and answers what the test set; any other path gets
// 404. The destructor stops it and joins its thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlm::test {

class PushPeer {
 public:
  struct Seen {
    std::string method;
    std::string path;    // decoded
    std::string target;  // as sent
    httplib::Headers headers;
    std::string body;
    std::string Header(const std::string& name) const {
      const auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  PushPeer() {
    const auto record = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      seen_.push_back(
          {request.method, request.path, request.target, request.headers, request.body});
      response.status = status_;
      for (const auto& [name, value] : answer_headers_) response.set_header(name, value);
      response.set_content(answer_, "application/json");
    };
    server_.Post("/", record);
    server_.Post("/message", record);
    server_.Post(R"(/bot[^/]+/sendMessage)", record);
    server_.Post(R"(/api/webhooks/[^/]+/[^/]+)", record);
    server_.Post(R"(/services/[^/]+/[^/]+/[^/]+)", record);
    server_.Put(R"(/_matrix/client/v3/rooms/[^/]+/send/m\.room\.message/[^/]+)", record);
    server_.Post("/1/messages.json", record);
    server_.Post(R"(/hook.*)", record);
    server_.Put(R"(/hook.*)", record);
    // One request per connection, so that stopping never waits on an idle one.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be missed, and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PushPeer() {
    server_.stop();
    thread_.join();
  }
  PushPeer(const PushPeer&) = delete;
  PushPeer& operator=(const PushPeer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Answer(int status, std::string body, httplib::Headers headers = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
    answer_headers_ = std::move(headers);
  }

  std::vector<Seen> Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string answer_ = R"({"ok":true})";
  httplib::Headers answer_headers_;
};

}  // namespace vlm::test
