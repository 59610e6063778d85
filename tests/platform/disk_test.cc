/*
 * Tests the Disk interface in four parts: batch writes through WriteFiles on the real file system,
 * a shared contract that both RealDisk and MemoryDisk must keep, checks that only a real file
 * system can make (a FIFO, a /proc file, symbolic links), and MemoryDisk's failure injection. The
 * contract tests take a bool parameter: true runs against a fresh MemoryDisk rooted at /root,
 * false against RealDisk inside a temporary folder, so each expectation is checked once per disk.
 * ModeOf and Names look at the real file system directly to confirm what the disk calls did.
 */
#include "platform/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memory_disk.h"
#include "test_support.h"

namespace vlm {
namespace {

using test::ReadWhole;
using test::TempDir;

// Keeps the permission, set-id and sticky bits and drops the file-type bits, so a plain file
// written 0644 reads back as 0644; a failed stat records a failure and returns the zeroed mode, 0.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Goes through RealDisk, so it only works on real paths.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  EXPECT_TRUE(RealDisk().ListFiles(folder, &names));
  return names;
}

// More files than the batch keeps open at once, so that it works in parts.
TEST(DiskBatchTest, WritesEveryFileKeepsModesAndLeavesNoTemporaryFile) {
  TempDir dir;
  Disk& disk = RealDisk();
  std::string error;
  // kept is made first with mode 0600, so the batch below replaces an existing file rather than
  // creating one.
  ASSERT_TRUE(disk.WriteFileMode(dir.File("kept"), "old", 0600, &error)) << error;

  std::vector<FileWrite> files;
  // Each content ends in a zero byte, a carriage return and a newline; the explicit length 3 is
  // needed because a C string would stop at the zero byte.
  for (int i = 0; i < 300; ++i) {
    files.push_back({dir.File("f" + std::to_string(i)),
                     "file " + std::to_string(i) + std::string("\0\r\n", 3)});
  }
  files.push_back({dir.File("kept"), "new", 0644});  // a replaced file keeps 0600
  files.push_back({dir.File("private"), "mine", 0640});
  ASSERT_TRUE(disk.WriteFiles(files, &error)) << error;

  // Compares the full contents, including the zero byte, as read from the real file system.
  for (const FileWrite& file : files) EXPECT_EQ(ReadWhole(file.path), file.contents) << file.path;
  // f7's FileWrite gives no mode, and the test expects 0644 for it.
  EXPECT_EQ(ModeOf(dir.File("f7")), 0644u);
  EXPECT_EQ(ModeOf(dir.File("kept")), 0600u);
  EXPECT_EQ(ModeOf(dir.File("private")), 0640u);
  // 300 numbered files plus kept and private make 302, the size of files, so nothing else, such as
  // a temporary file, is left in the folder.
  EXPECT_EQ(Names(dir.path()).size(), files.size());
}

// Small batches flush file by file, large ones the file system whole.
TEST(DiskBatchTest, AFileThatCannotBeWrittenLeavesTheOthersWritten) {
  // extra 0 gives a three-file batch and extra 100 a 103-file one, so both the small and the large
  // batch are tried.
  for (const int extra : {0, 100}) {
    TempDir dir;
    // The folder missing does not exist, so only the write of missing/b can fail.
    std::vector<FileWrite> files = {
        {dir.File("a"), "A"},
        {dir.File("missing/b"), "B"},
        {dir.File("c"), "C"},
    };
    for (int i = 0; i < extra; ++i) files.push_back({dir.File("x" + std::to_string(i)), "X"});
    std::string error;
    EXPECT_FALSE(RealDisk().WriteFiles(files, &error)) << extra;
    // The error must name the path that failed.
    EXPECT_NE(error.find(dir.File("missing/b")), std::string::npos) << error;
    EXPECT_EQ(ReadWhole(dir.File("a")), "A");
    EXPECT_EQ(ReadWhole(dir.File("c")), "C");
    // a, c and every x file remain and nothing else: 2 files when extra is 0, 102 when it is 100.
    EXPECT_EQ(Names(dir.path()).size(), 2u + static_cast<size_t>(extra));
  }
}

// The same promises, kept by the real disk and by the one tests use.
class DiskContractTest : public ::testing::TestWithParam<bool> {
 protected:
  // The cast gives both arms of the conditional the base Disk& type.
  Disk& disk() { return GetParam() ? static_cast<Disk&>(memory_) : RealDisk(); }
  // The real run works in the temporary folder, the memory run in /root, which SetUp makes because
  // writes need an existing folder.
  std::string Root() const { return GetParam() ? "/root" : dir_.path(); }
  void SetUp() override {
    if (GetParam()) {
      ASSERT_TRUE(memory_.MakeDirs(Root(), nullptr));
    }
  }

  // Both members exist in every run; only the one the parameter picks is used.
  test::TempDir dir_;
  test::MemoryDisk memory_;
};

TEST_P(DiskContractTest, FilesReadWholeByTailAndAsTheyAre) {
  const std::string path = JoinPath(Root(), "log.txt");
  std::string text, error;
  // cut starts true, so the failed tail read is seen to reset it to false rather than leave a
  // stale value.
  bool cut = true;
  EXPECT_EQ(disk().ReadWholeFile(path, 100, &text), Disk::WholeRead::kCannotOpen);
  EXPECT_FALSE(disk().ReadFileTail(path, 4, &text, &cut));
  EXPECT_FALSE(cut);
  EXPECT_FALSE(disk().CanOpenForReading(path));

  // Write then append build the 8-byte file "one\ntwo\n".
  ASSERT_TRUE(disk().WriteFile(path, "one\n", &error)) << error;
  ASSERT_TRUE(disk().AppendFile(path, "two\n", &error)) << error;
  EXPECT_TRUE(disk().CanOpenForReading(path));
  EXPECT_EQ(disk().ReadWholeFile(path, 100, &text), Disk::WholeRead::kRead);
  EXPECT_EQ(text, "one\ntwo\n");
  // A limit of 3 returns only the first three bytes and still reports kRead.
  EXPECT_EQ(disk().ReadWholeFile(path, 3, &text), Disk::WholeRead::kRead);
  EXPECT_EQ(text, "one");

  struct TailCase {
    size_t limit;
    const char* text;
    bool cut;
  } tails[] = {{4, "two\n", true}, {8, "one\ntwo\n", false}, {50, "one\ntwo\n", false}};
  for (const TailCase& c : tails) {
    ASSERT_TRUE(disk().ReadFileTail(path, c.limit, &text, &cut)) << c.limit;
    EXPECT_EQ(text, c.text) << c.limit;
    EXPECT_EQ(cut, c.cut) << c.limit;
  }
}

TEST_P(DiskContractTest, KindsListingsAndRemovals) {
  using Kind = Disk::PathKind;
  const std::string folder = JoinPath(Root(), "a/b");
  const std::string file = JoinPath(folder, "f.txt");
  std::string error;
  // MakeDirs makes a and a/b in one call.
  ASSERT_TRUE(disk().MakeDirs(folder, &error)) << error;
  ASSERT_TRUE(disk().WriteFile(file, "x", &error)) << error;
  EXPECT_EQ(disk().KindOf(file), Kind::kFile);
  EXPECT_EQ(disk().KindOf(folder), Kind::kFolder);
  EXPECT_EQ(disk().KindOf(JoinPath(Root(), "missing")), Kind::kNone);

  std::vector<std::string> names;
  // ListFolder names subfolders as well as files, while ListFiles on the same folder gives only
  // files, here none.
  ASSERT_TRUE(disk().ListFolder(JoinPath(Root(), "a"), &names, &error)) << error;
  EXPECT_EQ(names, std::vector<std::string>{"b"});
  ASSERT_TRUE(disk().ListFiles(JoinPath(Root(), "a"), &names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(disk().ListFolder(JoinPath(Root(), "missing"), &names, &error));
  // Both disks must give this same text for a missing path.
  EXPECT_EQ(error, "No such file or directory");

  // RemovePath refuses a folder that still holds f.txt, and RemoveFile refuses a folder outright.
  EXPECT_FALSE(disk().RemovePath(folder, &error));
  EXPECT_EQ(error, "Directory not empty");
  EXPECT_FALSE(disk().RemoveFile(folder));
  EXPECT_FALSE(disk().RemovePath(JoinPath(Root(), "missing"), &error));
  EXPECT_EQ(error, "No such file or directory");
  // Unlike RemovePath, RemoveTree on a missing path succeeds.
  EXPECT_TRUE(RemoveTree(disk(), JoinPath(Root(), "missing"), &error));

  // Removing a takes b and f.txt with it and leaves Root in place.
  ASSERT_TRUE(RemoveTree(disk(), JoinPath(Root(), "a"), &error)) << error;
  EXPECT_EQ(disk().KindOf(JoinPath(Root(), "a")), Kind::kNone);
  EXPECT_TRUE(disk().IsDirectory(Root()));
}

TEST_P(DiskContractTest, PermissionBits) {
  const std::string path = JoinPath(Root(), "tool");
  std::string error;
  ASSERT_TRUE(disk().WriteFileMode(path, "#!/bin/sh\n", 0644, &error)) << error;
  // 0644 has no execute bit, so CanExecute stays false until SetMode adds it with 0755.
  EXPECT_FALSE(disk().CanExecute(path));
  ASSERT_TRUE(disk().SetMode(path, 0755));
  EXPECT_TRUE(disk().CanExecute(path));
  EXPECT_FALSE(disk().SetMode(JoinPath(Root(), "missing"), 0644));
  // The owner's bits hold for everyone but root.
  if (GetParam() || ::geteuid() != 0) {
    // 0444 drops the owner's write bit, so the append must fail with the permission error text.
    ASSERT_TRUE(disk().SetMode(path, 0444));
    EXPECT_FALSE(disk().AppendFile(path, "echo\n", &error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  }
}

// The name generator labels the runs Real and Memory instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(RealAndMemory, DiskContractTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Real"; });

// What only the real file system shows: FIFOs, links and files whose size
// says nothing of what they hold.
TEST(RealDiskTest, FifosLinksAndSizelessFiles) {
  test::TempDir dir;
  Disk& disk = RealDisk();
  // A FIFO with no writer opens for the check without waiting for one.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(disk.CanOpenForReading(fifo));
  // A FIFO is neither a file nor a folder, so KindOf reports kOther.
  EXPECT_EQ(disk.KindOf(fifo), Disk::PathKind::kOther);

  // Read as large as it is when opened: a file that reports no size is empty.
  std::string text = "stale";
  // text starts as "stale" to show that the empty result replaces it.
  EXPECT_EQ(disk.ReadWholeFile("/proc/self/status", 1000, &text), Disk::WholeRead::kRead);
  EXPECT_EQ(text, "");

  // A link is itself: a removal of the tree takes the link, not its target.
  std::string error;
  ASSERT_TRUE(disk.MakeDirs(dir.File("tree"), &error)) << error;
  ASSERT_TRUE(disk.MakeDirs(dir.File("kept"), &error)) << error;
  ASSERT_TRUE(disk.WriteFile(dir.File("kept/file"), "x", &error)) << error;
  // tree/link points at kept, which holds a file, so following the link would delete kept/file.
  ASSERT_EQ(::symlink(dir.File("kept").c_str(), dir.File("tree/link").c_str()), 0);
  EXPECT_EQ(disk.KindOf(dir.File("tree/link")), Disk::PathKind::kLink);
  ASSERT_TRUE(RemoveTree(disk, dir.File("tree"), &error)) << error;
  EXPECT_FALSE(disk.PathExists(dir.File("tree")));
  // kept/file is still there, so the removal did not follow the link.
  EXPECT_TRUE(disk.FileExists(dir.File("kept/file")));
}

// Injected failures: the next one, or every one until healed, with the
// reason given; other paths and other operations are untouched.
TEST(MemoryDiskTest, FailuresOnDemand) {
  using Op = test::MemoryDisk::Op;
  // While this clock is in scope MemoryDisk takes modified times from it, so Put stamps both files
  // with exactly this time.
  test::FixedClock clock(test::At(2026, 3, 4, 5, 6, 7));
  test::MemoryDisk disk;
  disk.Put("/d/a", "A");
  disk.Put("/d/b", "B");
  TimeStamp stamp = 0;
  ASSERT_TRUE(disk.FileModifiedTime("/d/a", &stamp));
  EXPECT_EQ(stamp, test::At(2026, 3, 4, 5, 6, 7));

  std::string text, error;
  // Only the next read of /d/a fails: the read after it works, and /d/b is never affected.
  disk.FailNext(Op::kRead, "/d/a", "bad sector");
  EXPECT_FALSE(disk.ReadFile("/d/a", 10, &text, &error));
  EXPECT_EQ(error, "bad sector");
  EXPECT_TRUE(disk.ReadFile("/d/a", 10, &text, &error));
  EXPECT_TRUE(disk.ReadFile("/d/b", 10, &text, &error));

  disk.FailNext(Op::kRead, "/d/a", "bad sector");
  // Armed again, a whole-file read reports kCannotRead rather than kCannotOpen.
  EXPECT_EQ(disk.ReadWholeFile("/d/a", 10, &text), Disk::WholeRead::kCannotRead);

  disk.FailAlways(Op::kAppend, "/d/a", "disk full");
  disk.FailAlways(Op::kRemove, "/d/b", "busy");
  // FailAlways holds on both passes of the loop.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(disk.AppendFile("/d/a", "+", &error));
    EXPECT_EQ(error, "disk full");
    EXPECT_FALSE(disk.RemovePath("/d/b", &error));
    EXPECT_EQ(error, "busy");
  }
  // This write works because only kAppend is armed on /d/a; it replaces "A" with "new", so the
  // append after Heal gives "new+".
  EXPECT_TRUE(disk.WriteFile("/d/a", "new", &error));
  disk.Heal();
  EXPECT_TRUE(disk.AppendFile("/d/a", "+", &error));
  // The removal of /d/b that failed twice now works, leaving only /d/a.
  EXPECT_TRUE(disk.RemoveFile("/d/b"));
  EXPECT_EQ(disk.Files(), std::vector<std::string>{"/d/a"});
  EXPECT_EQ(disk.Contents("/d/a"), "new+");

  // Writes need their folder, as on the real disk.
  EXPECT_FALSE(disk.WriteFile("/nowhere/x", "x", &error));
}

}  // namespace
}  // namespace vlm
