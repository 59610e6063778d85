/*
 * Keeps one running instance per user and carries request lines to it over a Unix-domain socket in
 * a private runtime folder. A starting process calls InstanceLock::Acquire; the winner opens an
 * InstanceChannel on the same folder and loops on ServeOne, while other processes call
 * SendToInstance to send one line and read the answer until the instance closes the connection.
 * Both sides check the folder with CheckPrivateFolder before using the lock or socket in it. Stop
 * wakes ServeOne through an eventfd, and the destructor removes the socket file only while it is
 * still the one this channel bound.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace vlm {
namespace {

// Largest request line the instance accepts; ReadSome stops reading at 16 times this (1,048,576
// bytes), which also bounds the size of an answer.
constexpr size_t kMaxRequest = 64 * 1024;

std::string SocketPath(const std::string& folder) { return folder + "/velmorant.sock"; }
std::string LockPath(const std::string& folder) { return folder + "/velmorant.lock"; }

// The folder holds the lock and the socket that take commands, so it must be
// a real folder of this user that nobody else can enter: under /tmp another
// user could have made it first and listen in our place.
bool CheckPrivateFolder(const std::string& folder, std::string* error) {
  struct stat st {};
  // lstat rather than stat, so a link placed where the folder should be is seen as a link and
  // fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0) {
    *error = "cannot use " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Any group or other bit fails the test: a folder of mode 0755 gives 0755 & 077 = 055 and is
  // refused, while 0700 gives 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    *error = "refusing to use " + folder +
             ": it must be a folder owned by this user with mode 0700 (remove it or set "
             "XDG_RUNTIME_DIR)";
    return false;
  }
  return true;
}

bool MakePrivateFolder(const std::string& folder, std::string* error) {
  // An existing folder is accepted here only to be checked, and its mode is never changed, so a
  // folder already there with mode 0755 makes both Acquire and Open fail.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  return CheckPrivateFolder(folder, error);
}

bool FillAddress(const std::string& path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The copy below includes the terminating zero byte, so the path must be at least one byte
  // shorter than sun_path.
  if (path.size() >= sizeof address->sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE failure instead of a SIGPIPE that
    // would end the process; a short send simply continues from where it stopped.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until end of stream (or a newline when `line` is set), within the
// time limit (< 0: none).
bool ReadSome(int fd, bool line, int timeout_ms, std::string* out) {
  // With a negative timeout the deadline is computed but never consulted, and poll waits without
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  // Stops at 16 times kMaxRequest; since one read adds up to 4096 bytes, the text can end up to
  // 4095 bytes past that. Reaching the cap counts as success only in stream mode.
  while (out->size() < kMaxRequest * 16) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of stream ends both modes with success, so a client that closes without sending a
    // newline still delivers its request.
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    // Bytes after the newline stay in `out`; the caller cuts them off.
    if (line && out->find('\n') != std::string::npos) return true;
  }
  return !line;
}

}  // namespace

bool InstanceLock::Acquire(const std::string& folder, std::string* error) {
  error->clear();
  if (!MakePrivateFolder(folder, error)) return false;
  // O_CLOEXEC keeps the lock descriptor out of child programs, which would otherwise go on holding
  // the lock after this process exits.
  UniqueFd fd(::open(LockPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    *error = "cannot open " + LockPath(folder) + ": " + std::strerror(errno);
    return false;
  }
  // A lock held by another process returns false with `error` still empty (it was cleared above),
  // which is how callers tell it from a real failure; the descriptor is not kept.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

InstanceReply SendToInstance(const std::string& folder, const std::string& request,
                             std::string* answer, std::string* error, int timeout_ms) {
  answer->clear();
  struct stat st {};
  // A missing folder means no instance has started; any other lstat failure falls through to
  // CheckPrivateFolder, which reports it.
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return InstanceReply::kNoInstance;
  // Requests carry paths and commands: never hand them to a stranger's socket.
  if (!CheckPrivateFolder(folder, error)) return InstanceReply::kFailed;
  sockaddr_un address;
  if (!FillAddress(SocketPath(folder), &address, error)) return InstanceReply::kFailed;
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return InstanceReply::kFailed;
  }
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // ECONNREFUSED means a socket file with no listener, as left by an instance that died; both
    // cases read as no instance rather than as a failure.
    if (errno == ENOENT || errno == ECONNREFUSED) return InstanceReply::kNoInstance;
    *error = "cannot reach the running instance: " + std::string(std::strerror(errno));
    return InstanceReply::kFailed;
  }
  if (!WriteAll(sock.get(), request + "\n")) {
    *error = "the running instance closed the connection";
    return InstanceReply::kFailed;
  }
  ::shutdown(sock.get(), SHUT_WR);
  // Half-closing the write side first tells the instance the request is complete; the answer is
  // then read in stream mode until the instance closes.
  if (!ReadSome(sock.get(), false, timeout_ms, answer)) {
    *error = "the running instance did not answer in time";
    return InstanceReply::kFailed;
  }
  return InstanceReply::kAnswered;
}

// The listening socket closes before its file goes, the wake-up descriptor
// last.
InstanceChannel::~InstanceChannel() {
  listen_fd_.reset();
  struct stat now;
  // The device and inode must match those recorded in Open; a socket file that another instance
  // bound there since has a different inode and is left in place.
  if (bound_ && ::lstat(socket_path_.c_str(), &now) == 0 && now.st_dev == bound_device_ &&
      now.st_ino == bound_inode_) {
    ::unlink(socket_path_.c_str());
  }
  wake_fd_.reset();
}

bool InstanceChannel::Open(const std::string& folder, std::string* error) {
  if (!MakePrivateFolder(folder, error)) return false;
  socket_path_ = SocketPath(folder);
  sockaddr_un address;
  if (!FillAddress(socket_path_, &address, error)) return false;
  wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!wake_fd_.valid() || !listen_fd_.valid()) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return false;
  }
  // The caller holds the instance lock, so a socket file left here belongs
  // to an instance that died.
  ::unlink(socket_path_.c_str());
  // With umask 0177 the socket file is created as 0777 & ~0177 = 0600, so others cannot reach it
  // even before the chmod below runs.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::chmod(socket_path_.c_str(), 0600) != 0 ||
      ::listen(listen_fd_.get(), 16) != 0) {
    *error = "cannot listen on " + socket_path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat bound_file;
  // If this lstat fails, bound_ stays false and the destructor never unlinks the file.
  if (::lstat(socket_path_.c_str(), &bound_file) == 0) {
    bound_ = true;
    bound_device_ = bound_file.st_dev;
    bound_inode_ = bound_file.st_ino;
  }
  return true;
}

bool InstanceChannel::ServeOne(const Handler& handler) {
  while (true) {
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {listen_fd_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Nothing ever reads the eventfd back, so once Stop has written to it the descriptor stays
    // readable and every later ServeOne returns false at once.
    if (ready < 0 || (fds[0].revents & POLLIN)) return false;
    if (!(fds[1].revents & POLLIN)) continue;
    UniqueFd client(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept just goes back to waiting.
    if (!client.valid()) continue;
    std::string request;
    // A client that sends no full line within 5 seconds, or more than kMaxRequest bytes, is
    // dropped without an answer and the loop waits for the next one; only an answered request
    // returns true.
    if (!ReadSome(client.get(), true, 5'000, &request) || request.size() > kMaxRequest) continue;
    const size_t end = request.find('\n');
    // Only the text before the first newline reaches the handler.
    if (end != std::string::npos) request.resize(end);
    // A failure to send the answer is ignored; the request still counts as served.
    WriteAll(client.get(), handler(request));
    return true;
  }
}

void InstanceChannel::Stop() {
  if (!wake_fd_.valid()) return;
  const std::uint64_t one = 1;
  // write is among the calls POSIX allows in a signal handler; adding 1 to the eventfd counter
  // makes it readable for ServeOne's poll. Its result is ignored.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

}  // namespace vlm
