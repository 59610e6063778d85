// The disk seam: every file the program reads or writes goes through a Disk,
// so that tests can put a fake with failures in its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timestamp.h"

namespace vlm {

// One file of a batch write.
struct FileWrite {
  std::string path;
  std::string contents;
  unsigned mode = 0644;  // for a new file; a replaced one keeps its bits
};

class Disk {
 public:
  virtual ~Disk() = default;
  // Reads at most `limit` bytes of the file. False, with a reason, when the
  // file cannot be opened or read.
  virtual bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                        std::string* error) = 0;
  // Replaces the file whole: writes a temporary file in the same folder,
  // flushes it and renames it into place, so a crash or a full disk never
  // leaves a half-written file. A new file gets `mode`; a replaced one keeps
  // its permission bits.
  virtual bool WriteFileMode(const std::string& path, std::string_view contents, unsigned mode,
                             std::string* error) = 0;
  bool WriteFile(const std::string& path, std::string_view contents, std::string* error) {
    return WriteFileMode(path, contents, 0644, error);
  }
  // Replaces every file as WriteFileMode does, with the same safety, but may
  // flush them together, so that many small files cost about as much as a few.
  // A failed file leaves the others written. False, with the reason of the
  // first failure, when any file was not written. By default one at a time.
  virtual bool WriteFiles(const std::vector<FileWrite>& files, std::string* error);
  // Appends to the file, creating it when missing, in a single write so that
  // appends from several threads do not interleave (logs are appended, not
  // replaced).
  virtual bool AppendFile(const std::string& path, std::string_view bytes, std::string* error) = 0;
  // Appends as AppendFile does, then flushes the file's bytes to the device
  // before returning, so that they outlive a crash of the system as well
  // (journals). By default the plain append.
  virtual bool AppendFileFlushed(const std::string& path, std::string_view bytes,
                                 std::string* error) {
    return AppendFile(path, bytes, error);
  }
  virtual bool RemoveFile(const std::string& path) = 0;
  // Removes the folder when it is empty; false otherwise (and by default).
  virtual bool RemoveEmptyFolder(const std::string& path);
  // The file's last-write time as a local wall-clock stamp; false when the
  // file cannot be examined.
  virtual bool FileModifiedTime(const std::string& path, TimeStamp* stamp) = 0;
  // Names (not paths) of the regular files in `folder`.
  virtual bool ListFiles(const std::string& folder, std::vector<std::string>* names) = 0;
  // Creates the folder and its missing parents.
  virtual bool MakeDirs(const std::string& path, std::string* error) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Whether anything is at the path; a link counts itself, even a dangling one.
  virtual bool PathExists(const std::string& path) = 0;
  // The canonical absolute path, links resolved; false when it does not exist.
  virtual bool ResolvePath(const std::string& path, std::string* resolved) = 0;

  // The operations below have a default (the answer of a disk that has
  // nothing, or one built on those above), so that a fake made for one
  // purpose need not spell them out.

  // Whether the file opens for reading, without waiting: a FIFO with no
  // writer must not hang the caller.
  virtual bool CanOpenForReading(const std::string& path);
  // Whether this process may execute the path.
  virtual bool CanExecute(const std::string& path);
  // Reads what the file holds when it is opened: as many bytes as its size
  // then (at most `limit`), fewer when it shrinks meanwhile. The buffer is
  // sized at once, so a file too big for memory throws std::bad_alloc
  // before anything is read. kCannotOpen leaves `contents` empty, and so
  // does kCannotRead (the size or the bytes could not be read after opening).
  enum class WholeRead { kRead, kCannotOpen, kCannotRead };
  virtual WholeRead ReadWholeFile(const std::string& path, size_t limit, std::string* contents);
  // The last `limit` bytes of the file; `cut` tells whether there was more
  // before them. False when the file cannot be opened.
  virtual bool ReadFileTail(const std::string& path, size_t limit, std::string* contents,
                            bool* cut);
  // Sets the permission bits of an existing file.
  virtual bool SetMode(const std::string& path, unsigned mode);
  // What is at the path, a link taken as itself rather than followed.
  enum class PathKind { kNone, kFile, kFolder, kLink, kOther };
  virtual PathKind KindOf(const std::string& path);
  // Names (not paths) of everything in `folder`, whatever its kind. False,
  // with the system's reason (as "Permission denied"), when it cannot be read.
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                          std::string* error);
  // Removes a file, a link (not what it points at) or an empty folder.
  // False, with the system's reason, when it cannot.
  virtual bool RemovePath(const std::string& path, std::string* error);
};

// The real file system.
Disk& RealDisk();

// Removes the temporary files that writes interrupted by a crash left in
// `folder` (only ours: "<name>.tmp-<8 characters>"); returns how many. Call
// only where no write of the folder can be under way (at start).
int RemoveInterruptedWrites(Disk& disk, const std::string& folder);

// Removes the path and, for a folder, everything in it; links inside are
// removed, never followed. Stops at the first failure, with its reason.
bool RemoveTree(Disk& disk, const std::string& path, std::string* error);

// "folder/name", without doubling a separator.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace vlm
