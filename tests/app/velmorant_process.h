// Running the real `velmorant` program in tests: a temporary installation
// (base folder, settings file, XDG folders), one-shot commands, and
// instances in the background that are always stopped, even when a test
// fails half-way.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/activity_log.h"
#include "engine/alert_file.h"
#include "engine/status_file.h"
#include "engine/status_journal.h"
#include "platform/blowfish.h"
#include "platform/file_cipher.h"
#include "platform/registry.h"
#include "test_support.h"

extern char** environ;

namespace vlm::test {

using namespace std::chrono_literals;

// Polls `done` every 20 ms until it holds or `limit` has passed.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits for the child for at most `limit`; its exit code, 128 + the signal
// that ended it, or -1 when it is still running.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  int code = -1;
  WaitUntil(
      [&] {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

// A temporary installation of the program.
class Installation {
 public:
  Installation() {
    env_ = {{"VELMORANT_HOME", home_.path()},
            {"VELMORANT_REGISTRY", home_.File("registry.ini")},
            {"XDG_CONFIG_HOME", home_.File("config")},
            {"XDG_DATA_HOME", home_.File("share")},
            {"XDG_RUNTIME_DIR", home_.File("run")}};
    // No main window: instances of parallel tests would compete for its port.
    test::WriteWhole(home_.File("registry.ini"),
                     "[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]\nuiPort=0\n");
  }

  const std::string& base() const { return home_.path(); }
  std::string File(const std::string& name) const { return home_.File(name); }
  std::string data() const { return home_.File("db"); }
  std::string log() const { return home_.File("log"); }
  // Sets (or with an empty value, keeps) a variable of the program's environment.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

  // The environment of a program of this installation: ours over the test's.
  std::vector<std::string> Environment() const {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env_.count(entry.substr(0, entry.find('='))) == 0) out.push_back(entry);
    }
    for (const auto& [name, value] : env_) out.push_back(name + "=" + value);
    return out;
  }

  // Starts the program; standard output and error go to `output_path`,
  // standard input comes from /dev/null.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& output_path) const {
    std::vector<std::string> argv_text = {VELMORANT_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = Environment();
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The test runner may block signals; the program must see them as usual.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, VELMORANT_BINARY, &actions, &attributes, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs a one-shot command to its end (at most 60 s); returns its exit code
  // and what it wrote to standard output and error.
  int Run(const std::vector<std::string>& args, std::string* output) const {
    const std::string path = scratch_.File("run-" + std::to_string(++runs_) + ".out");
    const pid_t pid = Spawn(args, path);
    if (pid < 0) return -1;
    int code = WaitForExit(pid, 60s);
    if (code == -1) {
      ::kill(pid, SIGKILL);
      code = WaitForExit(pid, 10s);
    }
    *output = ReadWhole(path);
    return code;
  }

  // The notification's status as the program last wrote it: from its status
  // journal when the status is not yet in the file, as a start would see it.
  AlertStatus ReadStatus(const std::string& id) {
    std::string install_id;
    Registry registry(home_.File("registry.ini"));
    registry.GetValue(std::string(kVelmorantKey) + "\\settings", "installId", &install_id);
    // The file key as the program derives it from the installation's id.
    const Blowfish cipher("vlm-file-" + install_id);
    AlertStatus status;
    const std::string path = StatusFilePath(AlertFilePath(data(), id));
    StatusJournalView journal(RealDisk(), data());
    std::string bytes;
    if (!journal.Lookup(path, &bytes)) bytes = ReadWhole(path);
    ParseStatusText(Decipher(cipher, bytes), &status);
    return status;
  }

  std::string RunLog(const std::string& id) const {
    return ReadWhole(RunLogPath(log(), id, Now()));
  }

 private:
  TempDir home_;
  TempDir scratch_;
  std::map<std::string, std::string> env_;
  mutable int runs_ = 0;
};

// An instance running in the background. The destructor stops it (SIGTERM,
// then SIGKILL) and waits, so that no test leaves a process behind.
class BackgroundInstance {
 public:
  BackgroundInstance(const Installation& installation, const std::vector<std::string>& args = {})
      : output_path_(scratch_.File("instance.out")) {
    pid_ = installation.Spawn(args, output_path_);
  }
  ~BackgroundInstance() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGTERM);
    if (WaitForExit(pid_, 15s) == -1) {
      ::kill(pid_, SIGKILL);
      WaitForExit(pid_, 5s);
    }
  }
  BackgroundInstance(const BackgroundInstance&) = delete;
  BackgroundInstance& operator=(const BackgroundInstance&) = delete;

  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadWhole(output_path_); }
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, limit);
  }
  // Waits until the program reports that it runs.
  bool WaitUntilRunning() const { return WaitForOutput("Velmorant is running"); }
  void Signal(int signal_number) const { ::kill(pid_, signal_number); }
  // Its exit code once it has ended, -1 when it still runs after `limit`.
  int Wait(std::chrono::milliseconds limit = 15s) {
    if (exited_) return code_;
    code_ = WaitForExit(pid_, limit);
    exited_ = code_ != -1;
    return code_;
  }

 private:
  TempDir scratch_;
  std::string output_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

}  // namespace vlm::test

namespace vlm::test {

// The example plug-ins built with the program, and their registration entries.
inline constexpr char kExampleSourceKey[] = "6D0C1F1E-4C55-4E57-8E0B-1D7B7D6B8F01";
inline constexpr char kExampleSenderKey[] = "0E3B5F7A-9C2D-4B61-A8E4-5F0D2C7B9A13";

inline std::string ExampleSourceEntry() {
  return std::string("<Dll_Entry>\r\n\t<Type>information</Type>\r\n\t<UniqueId>") +
         kExampleSourceKey +
         "</UniqueId>\r\n\t<Path>" VELMORANT_EXAMPLE_PLUGINS
         "/velmorant_example_source.so</Path>\r\n"
         "\t<Description>DescriptionExampleSource</Description>\r\n"
         "\t<SpecificDescription>SpecificDescriptionExampleSource</SpecificDescription>\r\n"
         "\t<GetData>GetDataExampleSource</GetData>\r\n</Dll_Entry>\r\n";
}

inline std::string ExampleSenderEntry() {
  return std::string("<Dll_Entry>\r\n\t<Type>send</Type>\r\n\t<UniqueId>") + kExampleSenderKey +
         "</UniqueId>\r\n\t<Path>" VELMORANT_EXAMPLE_PLUGINS
         "/velmorant_example_sender.so</Path>\r\n</Dll_Entry>\r\n";
}

// A notification file to import: the example source gathers `text`, the
// message builder passes it through, the example sender appends it to
// `out_path`. Daily from `start`; the file insists on its own sender.
inline std::string ExampleNotification(const std::string& name, const std::string& text,
                                       const std::string& out_path, TimeStamp start) {
  AlertRecord r;
  r.name = name;
  r.information_source = {kExampleSourceKey, "<text>" + text + "</text>"};
  r.format = {kMessageBuilderKey, ""};
  r.send = {kExampleSenderKey, "<path>" + out_path + "</path>"};
  r.fail_notice_config = {kNoneSenderKey, "none"};
  r.schedule.start = start;
  r.schedule.end = start + 30 * kTicksPerDay;
  std::string file = AlertText(r, true);
  const size_t close = file.rfind("</alert_config>");
  file.insert(close, "<nodefault>1</nodefault>\r\n");
  return file;
}

// The id of the notification named `name`, from `--list`.
inline std::string IdOf(const Installation& installation, const std::string& name) {
  std::string out;
  installation.Run({"--list"}, &out);
  const size_t at = out.find("\t" + name + "\t");
  if (at == std::string::npos) return "";
  const size_t begin = out.rfind('\n', at);
  return out.substr(begin == std::string::npos ? 0 : begin + 1,
                    at - (begin == std::string::npos ? 0 : begin + 1));
}

}  // namespace vlm::test
