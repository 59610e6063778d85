// Starting the Python helpers of the mail tests (the aiosmtpd peer and the
// message checker), shared by the delivery and the pipeline tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vlm::test {

// A helper script of tests/delivery/.
inline std::string DeliveryScript(const std::string& name) {
  return std::string(VELMORANT_FIXTURES) + "/../delivery/" + name;
}

// Debian's interpreter first: it is the one that sees python3-aiosmtpd.
inline std::string Python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Starts `argv` with stdout and stderr going to `log`; the process id or -1.
inline pid_t StartLogged(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Runs `argv` to its end; its exit code, or -1.
inline int RunToEnd(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = StartLogged(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vlm::test
