#include "platform/recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace vlm {
namespace {

// Runs `body` in a child process with the crash handler set to start a
// script that counts its starts; returns the child's exit status.
int RunChild(const test::TempDir& dir, void (*body)()) {
  const std::string script = dir.File("restart.sh");
  test::WriteWhole(script, "#!/bin/sh\necho \"$1\" >> '" + dir.File("starts") + "'\n");
  ::chmod(script.c_str(), 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    InstallCrashHandler(script);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::string WaitForStarts(const test::TempDir& dir) {
  for (int i = 0; i < 100; ++i) {
    const std::string starts = test::ReadWhole(dir.File("starts"));
    if (!starts.empty()) return starts;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(Recovery, CrashRestartsSilentlyOnceAndEndsWithCodeOne) {
  test::TempDir dir;
  const int status = RunChild(dir, [] { ::raise(SIGSEGV); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(WaitForStarts(dir), "SILENT_MODE_START\n");
}

TEST(Recovery, SecondRequestDoesNotRestartAgain) {
  test::TempDir dir;
  const int status = RunChild(dir, [] {
    RecoveryRestart();
    RecoveryRestart();  // sleeps, then ends the process
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(WaitForStarts(dir), "SILENT_MODE_START\n");
}

}  // namespace
}  // namespace vlm
