#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  ASSERT_TRUE(first.Acquire(folder, &error)) << error;
  {
    InstanceLock second;
    EXPECT_FALSE(second.Acquire(folder, &error));
    EXPECT_TRUE(error.empty()) << error;
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Instance, RequestsReachTheRunningInstanceAndStopEndsServing) {
  test::TempDir dir;
  std::string error, answer;
  EXPECT_EQ(SendToInstance(dir.path(), "show", &answer, &error), SendResult::kNoInstance);

  InstanceChannel channel;
  ASSERT_TRUE(channel.Open(dir.path(), &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("velmorant.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> seen;
  std::thread server([&] {
    while (channel.ServeOne([&](const std::string& request) {
      seen.push_back(request);
      return "ok " + request + "\n";
    })) {
    }
  });
  EXPECT_EQ(SendToInstance(dir.path(), "show", &answer, &error), SendResult::kAnswered) << error;
  EXPECT_EQ(answer, "ok show\n");
  EXPECT_EQ(SendToInstance(dir.path(), "run all", &answer, &error), SendResult::kAnswered);
  EXPECT_EQ(answer, "ok run all\n");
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
  older.reset();
  struct stat st {};
  EXPECT_EQ(::stat(socket.c_str(), &st), 0) << "the newer instance's socket was removed";
  {
    InstanceChannel last;
    ASSERT_TRUE(last.Open(dir.path(), &error)) << error;
  }
  EXPECT_NE(::stat(socket.c_str(), &st), 0) << "a channel leaves its own socket behind";
}

}  // namespace
}  // namespace vlm
