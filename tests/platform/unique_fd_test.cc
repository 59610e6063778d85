#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vlm {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two fresh descriptors; the test owns whatever it does not hand over.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
};

// A second close of a number already closed would hit whatever took the
// number since: put a live descriptor there, and it must survive.
void Reoccupy(int number) {
  const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (spare == number) return;  // the lowest free number: taken already
  EXPECT_EQ(::dup2(spare, number), number);
  ::close(spare);
}

TEST(UniqueFd, ClosesOnceWhenMovedAndDestroyed) {
  const Pipe pipe;
  UniqueFd source(pipe.read);
  {
    UniqueFd target(std::move(source));
    EXPECT_FALSE(source.valid());
    EXPECT_EQ(target.get(), pipe.read);
  }
  EXPECT_FALSE(IsOpen(pipe.read));
  Reoccupy(pipe.read);
  source.reset();  // the moved-from owner has nothing to close
  EXPECT_TRUE(IsOpen(pipe.read));
  ::close(pipe.read);
  ::close(pipe.write);
}

TEST(UniqueFd, MoveAssignmentClosesWhatTheTargetHeld) {
  const Pipe pipe;
  UniqueFd source(pipe.read);
  UniqueFd target(pipe.write);
  target = std::move(source);
  EXPECT_FALSE(IsOpen(pipe.write));
  EXPECT_FALSE(source.valid());
  EXPECT_EQ(target.get(), pipe.read);
  EXPECT_TRUE(IsOpen(pipe.read));
}

TEST(UniqueFd, ReleaseHandsOverWithoutClosing) {
  const Pipe pipe;
  int released = -1;
  {
    UniqueFd owner(pipe.read);
    released = owner.release();
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_EQ(released, pipe.read);
  EXPECT_TRUE(IsOpen(released));
  ::close(released);
  ::close(pipe.write);
}

TEST(UniqueFd, ResetClosesTheOldDescriptorOnce) {
  const Pipe pipe;
  UniqueFd owner(pipe.read);
  owner.reset(pipe.write);
  EXPECT_FALSE(IsOpen(pipe.read));
  EXPECT_TRUE(IsOpen(pipe.write));
  owner.reset();
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(IsOpen(pipe.write));
  Reoccupy(pipe.write);
  owner.reset();  // empty: closes nothing
  EXPECT_TRUE(IsOpen(pipe.write));
  ::close(pipe.write);
}

}  // namespace
}  // namespace vlm
