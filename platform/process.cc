#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace vlm {
namespace {

using Clock = std::chrono::steady_clock;

WaitResult FromStatus(int status) {
  WaitResult result;
  result.exited = true;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

class SpawnedProcess : public Process {
 public:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  ~SpawnedProcess() override {
    if (reaped_ || Poll()) return;
    // Still running: someone has to collect its exit status, or it stays a
    // zombie for as long as we live. A blocked thread costs next to nothing.
    const pid_t pid = pid_;
    try {
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the zombie stays; nothing else is at stake.
    }
  }

  WaitResult Wait(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    while (!reaped_ && !Poll()) {
      const auto now = Clock::now();
      if (now >= deadline) return WaitResult{};
      std::this_thread::sleep_for(
          std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
    return result_;
  }

 private:
  // True once the program has ended and its status is in result_.
  bool Poll() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    reaped_ = true;
    if (got == pid_) {
      result_ = FromStatus(status);
    } else {
      // Collected elsewhere (SIGCHLD ignored, say): it has ended, status unknown.
      result_ = WaitResult{true, -1};
    }
    return true;
  }

  const pid_t pid_;
  bool reaped_ = false;
  WaitResult result_;
};

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

class RealStarter : public ProcessStarter {
 public:
  bool Start(const StartRequest& request, std::unique_ptr<Process>* process,
             std::string* error) override {
    if (request.program.empty()) {
      if (error) *error = "no program to start";
      return false;
    }
    SpawnSetup setup;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The child gets default signal handling and an empty mask: an ignored
    // SIGPIPE of ours would otherwise be inherited across exec.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (request.detached) {
      flags |= POSIX_SPAWN_SETSID;
      for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                         fd == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
    posix_spawnattr_setflags(&setup.attr, flags);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Our sockets and files are none of the child's business, and a child
    // that outlives us must not keep a listening port open.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif

    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, request.program.c_str(), &setup.actions, &setup.attr,
                                  argv.data(), environ);
    if (rc != 0) {
      if (error) *error = "cannot start " + request.program + ": " + std::strerror(rc);
      return false;
    }
    *process = std::make_unique<SpawnedProcess>(pid);
    return true;
  }
};

}  // namespace

ProcessStarter& RealProcessStarter() {
  static RealStarter starter;
  return starter;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      size_t count = 0;
      while (i < text.size() && text[i] == '\\') {
        ++count;
        ++i;
      }
      in_argument = true;
      if (i < text.size() && text[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to group, below.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      in_argument = true;
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';  // "" inside quotes is a literal quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    current += c;
    in_argument = true;
    ++i;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::string ExpandEnvironment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%') {
      const size_t close = text.find('%', i + 1);
      if (close == std::string_view::npos) break;
      if (close > i + 1) {
        const std::string name(text.substr(i + 1, close - i - 1));
        if (const char* value = std::getenv(name.c_str())) {
          out += value;
          i = close + 1;
          continue;
        }
        // Unknown: keep "%NAME" and let the closing "%" open the next name,
        // so that "50% off %HOME%" still expands HOME.
        out.append(text.substr(i, close - i));
        i = close;
        continue;
      }
      out += "%%";
      i = close + 1;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) break;
      const std::string name(text.substr(i + 2, close - i - 2));
      const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
      if (value != nullptr) {
        out += value;
      } else {
        out.append(text.substr(i, close + 1 - i));
      }
      i = close + 1;
      continue;
    }
    out += text[i];
    ++i;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace vlm
