#include "platform/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace vlm {
namespace {

using test::ReadWhole;
using test::TempDir;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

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
  ASSERT_TRUE(disk.WriteFileMode(dir.File("kept"), "old", 0600, &error)) << error;

  std::vector<FileWrite> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back({dir.File("f" + std::to_string(i)),
                     "file " + std::to_string(i) + std::string("\0\r\n", 3)});
  }
  files.push_back({dir.File("kept"), "new", 0644});  // a replaced file keeps 0600
  files.push_back({dir.File("private"), "mine", 0640});
  ASSERT_TRUE(disk.WriteFiles(files, &error)) << error;

  for (const FileWrite& file : files) EXPECT_EQ(ReadWhole(file.path), file.contents) << file.path;
  EXPECT_EQ(ModeOf(dir.File("f7")), 0644u);
  EXPECT_EQ(ModeOf(dir.File("kept")), 0600u);
  EXPECT_EQ(ModeOf(dir.File("private")), 0640u);
  EXPECT_EQ(Names(dir.path()).size(), files.size());
}

// Small batches flush file by file, large ones the file system whole.
TEST(DiskBatchTest, AFileThatCannotBeWrittenLeavesTheOthersWritten) {
  for (const int extra : {0, 100}) {
    TempDir dir;
    std::vector<FileWrite> files = {
        {dir.File("a"), "A"},
        {dir.File("missing/b"), "B"},
        {dir.File("c"), "C"},
    };
    for (int i = 0; i < extra; ++i) files.push_back({dir.File("x" + std::to_string(i)), "X"});
    std::string error;
    EXPECT_FALSE(RealDisk().WriteFiles(files, &error)) << extra;
    EXPECT_NE(error.find(dir.File("missing/b")), std::string::npos) << error;
    EXPECT_EQ(ReadWhole(dir.File("a")), "A");
    EXPECT_EQ(ReadWhole(dir.File("c")), "C");
    EXPECT_EQ(Names(dir.path()).size(), 2u + static_cast<size_t>(extra));
  }
}

}  // namespace
}  // namespace vlm
