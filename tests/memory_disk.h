// A disk held in memory for tests: files in a map, folders in a set, the
// modified time of a file from the clock (the test's fixed clock when one is
// in place), and failures on demand. Paths are taken as written ("/a//b/"
// is "/a/b"); there are no links. A file can only be written into a folder
// that exists, and one without its owner's write bit refuses appends, as on
// the real disk. Safe to use from several threads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk.h"

namespace vlm::test {

class MemoryDisk : public Disk {
 public:
  enum class Op { kWrite, kAppend, kRead, kRemove };

  MemoryDisk();

  // The next `op` on `path` fails with `reason` (kRead also fails the
  // partial reads: tails, whole-file reads after opening); later ones work.
  void FailNext(Op op, const std::string& path, std::string reason);
  // Every `op` on `path` fails with `reason` until Heal.
  void FailAlways(Op op, const std::string& path, std::string reason);
  void Heal();

  // Puts a file in place, making its folders, with no failure and no check.
  void Put(const std::string& path, std::string contents, unsigned mode = 0644);
  bool Has(const std::string& path) const;
  // The file's bytes; empty when there is no such file.
  std::string Contents(const std::string& path) const;
  unsigned Mode(const std::string& path) const;  // 0 when there is no such file
  // Every file path, sorted.
  std::vector<std::string> Files() const;

  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override;
  bool WriteFileMode(const std::string& path, std::string_view contents, unsigned mode,
                     std::string* error) override;
  bool AppendFile(const std::string& path, std::string_view bytes, std::string* error) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveEmptyFolder(const std::string& path) override;
  bool FileModifiedTime(const std::string& path, TimeStamp* stamp) override;
  bool ListFiles(const std::string& folder, std::vector<std::string>* names) override;
  bool MakeDirs(const std::string& path, std::string* error) override;
  bool IsDirectory(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool PathExists(const std::string& path) override;
  bool ResolvePath(const std::string& path, std::string* resolved) override;
  bool CanOpenForReading(const std::string& path) override;
  bool CanExecute(const std::string& path) override;
  WholeRead ReadWholeFile(const std::string& path, size_t limit, std::string* contents) override;
  bool ReadFileTail(const std::string& path, size_t limit, std::string* contents,
                    bool* cut) override;
  bool SetMode(const std::string& path, unsigned mode) override;
  PathKind KindOf(const std::string& path) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                  std::string* error) override;
  bool RemovePath(const std::string& path, std::string* error) override;

 private:
  struct File {
    std::string contents;
    unsigned mode = 0644;
    TimeStamp modified = 0;
  };
  struct Failure {
    std::string reason;
    bool always = false;
  };

  // Each takes a cleaned path and expects mutex_ held.
  bool Failing(Op op, const std::string& path, std::string* reason);
  bool HasFolder(const std::string& path) const;
  bool HasChildren(const std::string& folder) const;
  std::vector<std::string> Children(const std::string& folder, bool with_folders) const;
  void AddFolders(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::set<std::string> folders_;
  std::map<std::pair<Op, std::string>, Failure> failures_;
};

}  // namespace vlm::test
