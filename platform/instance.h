// One running instance per user: a lock file held while it runs, and a
// Unix-domain socket (mode 0600) on which other processes ask it to show
// itself, quit, reload its plug-ins, take a new notification or run one.
// A request is one line; the answer is whatever text the instance sends back
// before it closes the connection.
#pragma once

#include <functional>
#include <string>

#include "platform/unique_fd.h"

namespace vlm {

// The lock that makes a process the running instance; released on
// destruction (and by the kernel when the process dies).
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // False when another process holds it, or with a reason in `error` when
  // the lock file cannot be made (then `error` is not empty).
  bool Acquire(const std::string& folder, std::string* error);
  bool held() const { return fd_.valid(); }
  // For the crash recovery, which must close the lock before it restarts.
  int descriptor() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

enum class InstanceReply { kAnswered, kNoInstance, kFailed };

// Sends one request line to the running instance and reads its answer.
// `timeout_ms` < 0 waits as long as the instance takes.
InstanceReply SendToInstance(const std::string& folder, const std::string& request,
                             std::string* answer, std::string* error, int timeout_ms = 10'000);

// The running instance's side of the socket.
class InstanceChannel {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  InstanceChannel() = default;
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Creates the folder (mode 0700 when new) and listens on its socket.
  bool Open(const std::string& folder, std::string* error);
  // Waits for one request or for Stop(); answers it with `handler`.
  // Returns false once stopped.
  bool ServeOne(const Handler& handler);
  // Safe from any thread or a signal handler's thread: ends the waiting.
  void Stop();

 private:
  UniqueFd listen_fd_;
  UniqueFd wake_fd_;  // eventfd that Stop() signals
  std::string socket_path_;
  // The socket file we bound, so that we remove only our own: another
  // instance may have put its own there since.
  bool bound_ = false;
  unsigned long long bound_device_ = 0;
  unsigned long long bound_inode_ = 0;
};

}  // namespace vlm
