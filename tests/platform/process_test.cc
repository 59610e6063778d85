/*
 * Tests starting child programs through RealProcessStarter and waiting on them, plus the
 * SplitCommandLine and ExpandEnvironment helpers. Each process test runs a short sh script built
 * by Shell, lets it write what it sees into a file in a temporary directory, and compares that
 * file with exact text. StartOrFail records a failed start without stopping the test, and
 * AwaitFile polls because the child may still be writing when the test first looks.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vlm {
namespace {

using namespace std::chrono_literals;

// A failed start is reported but does not end the test, so the returned pointer can be null and
// callers that use it must assert first.
std::unique_ptr<Process> StartOrFail(const StartRequest& request) {
  std::unique_ptr<Process> process;
  std::string error;
  EXPECT_TRUE(RealProcessStarter().Start(request, &process, &error)) << error;
  return process;
}

StartRequest Shell(const std::string& script, std::vector<std::string> extra = {}) {
  StartRequest request;
  request.program = "sh";  // found in PATH
  // With sh -c the word after the script becomes $0, so the placeholder "sh" makes the extra
  // arguments start at $1; without it the first extra argument would be lost.
  request.arguments = {"-c", script, "sh"};
  request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
  return request;
}

// Polls until `path` has content or a few seconds have passed.
std::string AwaitFile(const std::string& path) {
  // 500 tries of 10 ms give about five seconds; a trailing newline marks the file as complete
  // because every script here ends its output with one.
  for (int i = 0; i < 500; ++i) {
    const std::string text = test::ReadWhole(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  return test::ReadWhole(path);
}

TEST(ProcessTest, WaitReportsExitCodeAndSignal) {
  std::unique_ptr<Process> process = StartOrFail(Shell("exit 3"));
  ASSERT_TRUE(process);
  WaitResult r = process->Wait(10s);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 3);
  r = process->Wait(0ms);  // asking again gives the same answer
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 3);

  // In sh, $$ is the shell's own pid, so the script sends itself SIGTERM; a death by signal 15 is
  // reported as exited with 128 + 15 = 143.
  process = StartOrFail(Shell("kill -TERM $$"));
  r = process->Wait(10s);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 128 + 15);
}

TEST(ProcessTest, ArgumentsReachTheProgramVerbatimWithOurEnvironment) {
  test::TempDir dir;
  const std::string out = dir.File("args");
  ::setenv("VLM_PROCESS_OUT", out.c_str(), 1);
  // printf prints each argument followed by "|" and echo adds the newline, so the empty last
  // argument shows as "||"; the output path reaches the child only through the environment set
  // just before the start.
  std::unique_ptr<Process> process =
      StartOrFail(Shell("printf '%s|' \"$@\" > \"$VLM_PROCESS_OUT\"; echo >> \"$VLM_PROCESS_OUT\"",
                        {"two words", "$HOME", "*", ""}));
  ::unsetenv("VLM_PROCESS_OUT");
  ASSERT_TRUE(process->Wait(10s).exited);
  EXPECT_EQ(test::ReadWhole(out), "two words|$HOME|*||\n");  // nothing expanded on the way
}

TEST(ProcessTest, MissingProgramDoesNotStart) {
  std::unique_ptr<Process> process;
  std::string error;
  StartRequest request;
  request.program = "/nonexistent/velmorant-no-such-program";
  EXPECT_FALSE(RealProcessStarter().Start(request, &process, &error));
  // The error must name the program, and no Process may be handed back.
  EXPECT_NE(error.find("velmorant-no-such-program"), std::string::npos) << error;
  EXPECT_FALSE(process);
  request.program = "velmorant-no-such-program-in-path";
  EXPECT_FALSE(RealProcessStarter().Start(request, &process, &error));
}

TEST(ProcessTest, DetachedChildHasItsOwnSessionAndNullStreams) {
  test::TempDir dir;
  const std::string out = dir.File("detached");
  // readlink prints the targets of the shell's descriptors 0, 1 and 2; field 6 of /proc/<pid>/stat
  // is the session id, which equals the pid only when the shell leads its own session.
  StartRequest request = Shell(
      "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
      "echo \"$streams\" > \"$1\"; "
      "test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo own-session >> \"$1\"",
      {out});
  request.detached = true;
  std::unique_ptr<Process> process = StartOrFail(request);
  ASSERT_TRUE(process->Wait(10s).exited);
  EXPECT_EQ(test::ReadWhole(out), "/dev/null\n/dev/null\n/dev/null\nown-session\n");
}

TEST(ProcessTest, OurDescriptorsAreNotInherited) {
  test::TempDir dir;
  const std::string out = dir.File("fds");
  const int leaked = ::open(dir.path().c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  // A number of 3 or more keeps it apart from the three standard streams, which the child does
  // receive.
  ASSERT_GE(leaked, 3);
  std::unique_ptr<Process> process =
      StartOrFail(Shell("if [ -e /proc/$$/fd/$2 ]; then echo open; else echo closed; fi > \"$1\"",
                        {out, std::to_string(leaked)}));
  ASSERT_TRUE(process->Wait(10s).exited);
  ::close(leaked);
  EXPECT_EQ(test::ReadWhole(out), "closed\n");
}

TEST(ProcessTest, TimeOutLeavesItRunningAndItIsReapedLater) {
  test::TempDir dir;
  const std::string pid_file = dir.File("pid");
  const std::string done_file = dir.File("done");
  std::unique_ptr<Process> process =
      StartOrFail(Shell("echo $$ > \"$1\"; sleep 0.5; echo done > \"$2\"", {pid_file, done_file}));
  const WaitResult r = process->Wait(50ms);
  EXPECT_FALSE(r.exited);
  const std::string pid = AwaitFile(pid_file);
  ASSERT_FALSE(pid.empty());
  process.reset();  // neither kills nor forgets it

  EXPECT_EQ(AwaitFile(done_file), "done\n") << "the program was left running";
  // The pid file ends in a newline, which is cut off before building the /proc path.
  const std::string stat_path = "/proc/" + pid.substr(0, pid.size() - 1) + "/stat";
  std::string stat;
  // Up to 300 checks of 10 ms; the stat file vanishes once the exited child has been reaped, while
  // a zombie keeps its /proc entry.
  for (int i = 0; i < 300; ++i) {
    stat = test::ReadWhole(stat_path);
    if (stat.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(stat, "") << "still in the process table (a zombie?)";
}

TEST(ProcessTest, SplitCommandLineTable) {
  using Args = std::vector<std::string>;
  // Spaces and tabs separate words; double quotes group text even in mid-word, and an empty pair
  // gives an empty argument; an unclosed quote runs to the end; a backslash matters only before a
  // quote; % is left alone.
  const std::pair<const char*, Args> cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"\"two words\" three", {"two words", "three"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"unclosed rest", {"unclosed rest"}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},     // lone backslashes are plain
      {"\\\"q\\\"", {"\"q\""}},                // \" is a literal quote
      {"\"a\\\\\" b", {"a\\", "b"}},           // \\" gives \ and ends the group
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},  // "" inside quotes
      {"/tmp/out.txt \"%HOME%/x y\"", {"/tmp/out.txt", "%HOME%/x y"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SplitCommandLine(in), out) << in;
}

TEST(ProcessTest, ExpandEnvironmentTable) {
  ::setenv("VLM_EXPAND_A", "alpha", 1);
  ::setenv("VLM_EXPAND_EMPTY", "", 1);
  ::unsetenv("VLM_EXPAND_UNSET");
  // A set but empty variable gives empty text, while an unset one or a malformed form is kept as
  // written. In "50% off %VLM_EXPAND_A%" the pair "% off %" names no variable, and its closing %
  // then opens %VLM_EXPAND_A%.
  const std::pair<const char*, const char*> cases[] = {
      {"%VLM_EXPAND_A%/x", "alpha/x"},
      {"${VLM_EXPAND_A}/x", "alpha/x"},
      {"[%VLM_EXPAND_EMPTY%][${VLM_EXPAND_EMPTY}]", "[][]"},
      {"%VLM_EXPAND_UNSET%", "%VLM_EXPAND_UNSET%"},
      {"${VLM_EXPAND_UNSET}", "${VLM_EXPAND_UNSET}"},
      {"50% off %VLM_EXPAND_A%", "50% off alpha"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"${VLM_EXPAND_A", "${VLM_EXPAND_A"},
      {"${}", "${}"},
      {"$VLM_EXPAND_A", "$VLM_EXPAND_A"},  // only the braced form
      {"%VLM_EXPAND_A%%VLM_EXPAND_A%", "alphaalpha"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ExpandEnvironment(in), out) << in;
  ::unsetenv("VLM_EXPAND_A");
  ::unsetenv("VLM_EXPAND_EMPTY");
}

}  // namespace
}  // namespace vlm
