// A small HTTP/1.x server for the tests, on 127.0.0.1 only, optionally
// speaking TLS with a self-signed certificate made when it starts. It reads
// one request per connection, records it, answers what the handler says and
// closes. The destructor stops it and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vlm::test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (letter case aside); empty when missing.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Silence before anything is sent.
  std::chrono::milliseconds delay{0};
  // When set, only this many body bytes go out; then the server keeps
  // silent for `stall` (or until it stops) and closes.
  std::optional<size_t> stall_after;
  std::chrono::milliseconds stall{0};
};

class HttpTestServer {
 public:
  using Handler = std::function<CannedResponse(const ReceivedRequest&)>;
  explicit HttpTestServer(Handler handler, bool tls = false);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http[s]://127.0.0.1:<port><path>"
  std::string Url(std::string_view path) const;
  std::vector<ReceivedRequest> Requests() const;

  struct Tls;  // OpenSSL context; only the implementation sees it

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Sleeps for `duration` or until the server stops.
  void Pause(std::chrono::milliseconds duration);

  Handler handler_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ReceivedRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vlm::test
