/*
 * Tests the single-instance machinery: InstanceLock lets one holder own a run folder at a time,
 * InstanceChannel serves requests over a socket file in that folder, and SendToInstance is the
 * client side. The channel is served on its own thread, which calls ServeOne in a loop until Stop
 * makes it return false. Every part refuses a folder that is not a private folder of the current
 * user, and a channel removes its socket file only while that file is still its own.
 */
#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <thread>

#include "test_support.h"

namespace vlm {
namespace {

TEST(Instance, OnlyOneHolderOfTheLock) {
  test::TempDir dir;
  const std::string folder = dir.File("run");
  std::string error;
  InstanceLock first;
  // Acquire makes the run folder inside the temporary folder; the test then expects its mode to be
  // 0700.
  ASSERT_TRUE(first.Acquire(folder, &error)) << error;
  {
    InstanceLock second;
    EXPECT_FALSE(second.Acquire(folder, &error));
    // Losing to an existing holder is not an error, so no message is given.
    EXPECT_TRUE(error.empty()) << error;
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Instance, RequestsReachTheRunningInstanceAndStopEndsServing) {
  test::TempDir dir;
  std::string error, answer;
  // With no channel open, there is nothing to reach, and the send says so.
  EXPECT_EQ(SendToInstance(dir.path(), "show", &answer, &error), InstanceReply::kNoInstance);

  InstanceChannel channel;
  ASSERT_TRUE(channel.Open(dir.path(), &error)) << error;
  struct stat st {};
  // The socket file is made readable and writable by its owner only.
  ASSERT_EQ(::stat(dir.File("velmorant.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> seen;
  std::thread server([&] {
    // ServeOne passes each request to the handler and sends back what it returns.
    while (channel.ServeOne([&](const std::string& request) {
      seen.push_back(request);
      return "ok " + request + "\n";
    })) {
    }
  });
  EXPECT_EQ(SendToInstance(dir.path(), "show", &answer, &error), InstanceReply::kAnswered) << error;
  EXPECT_EQ(answer, "ok show\n");
  EXPECT_EQ(SendToInstance(dir.path(), "run all", &answer, &error), InstanceReply::kAnswered);
  EXPECT_EQ(answer, "ok run all\n");
  // Stop makes the waiting ServeOne return false so that join can finish; seen is read only after
  // join, because the server thread writes it.
  channel.Stop();
  server.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"show", "run all"}));
}

// A channel that goes away removes only the socket file it made, not one a
// newer instance has put in its place.
TEST(Instance, ClosingKeepsAnotherInstancesSocket) {
  test::TempDir dir;
  std::string error;
  const std::string socket = dir.File("velmorant.sock");
  auto older = std::make_unique<InstanceChannel>();
  ASSERT_TRUE(older->Open(dir.path(), &error)) << error;
  InstanceChannel newer;
  ASSERT_TRUE(newer.Open(dir.path(), &error)) << error;
  // older goes away after newer has put its own socket file at the same path.
  older.reset();
  struct stat st {};
  EXPECT_EQ(::stat(socket.c_str(), &st), 0) << "the newer instance's socket was removed";
  {
    // last replaces newer's socket file and removes it when it leaves scope, so no file is left
    // even though newer is still open.
    InstanceChannel last;
    ASSERT_TRUE(last.Open(dir.path(), &error)) << error;
  }
  EXPECT_NE(::stat(socket.c_str(), &st), 0) << "a channel leaves its own socket behind";
}

// Under /tmp another user can make the folder first; whatever is not our own
// private folder is refused by every side, with a reason.
TEST(Instance, RefusesAFolderThatIsNotPrivatelyOurs) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"open to others",
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0777);
       }},
      {"readable by the group",
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0750);
       }},
      {"a link to a private folder",
       [&dir](const std::string& f) {
         ::mkdir(dir.File("real").c_str(), 0700);
         // An ASSERT inside a lambda returns only from the lambda, so the loop still goes on to
         // check this case.
         ASSERT_EQ(::symlink(dir.File("real").c_str(), f.c_str()), 0);
       }},
      {"owned by another user",
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         // Only root can give the folder to another owner; for other users the case is skipped
         // below.
         if (::getuid() == 0) {
           ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         }
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the folder would be the user's own, so this case would check nothing and is
    // skipped.
    if (std::string(c.name) == "owned by another user" && ::getuid() != 0) continue;
    // Each case that runs gets its own folder: run1, run2 and so on.
    const std::string folder = dir.File("run" + std::to_string(++n));
    c.make(folder);
    std::string error, answer;
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire(folder, &error));
    EXPECT_NE(error.find("refusing to use " + folder), std::string::npos) << error;
    InstanceChannel channel;
    EXPECT_FALSE(channel.Open(folder, &error));
    // For such a folder SendToInstance reports kFailed, not kNoInstance.
    EXPECT_EQ(SendToInstance(folder, "show", &answer, &error, 500), InstanceReply::kFailed);
    // The error must say which mode is required.
    EXPECT_NE(error.find("mode 0700"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vlm
