/*
 * Implements the Disk interface over POSIX calls, along with base-class versions built on a few
 * core methods, and free helpers for paths and cleanup. A single write goes to a temporary named
 * path plus ".tmp-" plus eight id characters, is flushed, then renamed over the target, so a
 * reader sees either the old file or the whole new one; RemoveInterruptedWrites deletes leftovers
 * with that name shape. Batch writes run the same steps spread over threads with ShareOut and
 * flush each folder once at the end. Read and write loops retry when interrupted by a signal, and
 * RealDisk hands out one shared instance.
 */
#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "platform/share_out.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

// Lets unique_ptr close directory streams from opendir on every way out.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Must run right after the failing call, before anything else can change errno.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Threads of a batch write's steps that wait on the device: flushes under
// way together are merged by the block layer, and freeing the blocks of
// replaced files overlaps. Creating files is processor work under the
// folder's lock, which more threads than processors only spin on.
constexpr size_t kBatchThreads = 16;
// From this many files on, a batch flushes whole file systems.
constexpr size_t kWholeFlushFrom = 64;

// Loops because write may take fewer bytes than asked; returns false on any error but EINTR,
// leaving errno set for the caller's message.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// "a/b/c" gives "a/b", "/x" gives "/", and a bare name gives ".".
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class RealDiskImpl : public Disk {
 public:
  // Reads at most limit bytes in 64 KiB chunks, so a longer file is cut at limit without error;
  // limit 0 only opens the file, which the base CanOpenForReading relies on.
  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override {
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.valid()) {
      if (error) *error = ErrnoText("cannot open", path);
      return false;
    }
    contents->clear();
    char buf[65536];
    while (contents->size() < limit) {
      const size_t want = std::min(sizeof buf, limit - contents->size());
      const ssize_t got = ::read(file.get(), buf, want);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (error) *error = ErrnoText("cannot read", path);
        return false;
      }
      if (got == 0) break;
      contents->append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  bool WriteFileMode(const std::string& path, std::string_view contents, unsigned mode,
                     std::string* error) override {
    struct stat existing {};
    // An existing file keeps its permission bits; mode applies only to a new file.
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    const std::string temp = path + ".tmp-" + NewId().substr(0, 8);
    {
      // O_EXCL fails rather than reuse a file that already has the temporary's name.
      UniqueFd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
      if (!file.valid()) {
        if (error) *error = ErrnoText("cannot create", temp);
        return false;
      }
      // Set after creation so that the umask does not widen or narrow it.
      ::fchmod(file.get(), static_cast<mode_t>(mode));
      size_t done = 0;
      while (done < contents.size()) {
        const ssize_t put = ::write(file.get(), contents.data() + done, contents.size() - done);
        if (put < 0) {
          if (errno == EINTR) continue;
          if (error) *error = ErrnoText("cannot write", temp);
          ::unlink(temp.c_str());
          return false;
        }
        done += static_cast<size_t>(put);
      }
      // The data is flushed before the rename, so that after a crash the name never points at
      // unwritten bytes.
      if (::fsync(file.get()) != 0) {
        if (error) *error = ErrnoText("cannot flush", temp);
        ::unlink(temp.c_str());
        return false;
      }
    }
    // rename swaps the file in whole; when it fails the temporary is removed and the old file
    // stays.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      if (error) *error = ErrnoText("cannot replace", path);
      ::unlink(temp.c_str());
      return false;
    }
    return true;
  }

  // In steps, each shared by several threads: write every temporary file;
  // flush them; rename them into place; at the end flush each folder once,
  // so that the renames last too.
  bool WriteFiles(const std::vector<FileWrite>& files, std::string* error) override {
    // Zero or one file goes through the base version, which calls WriteFileMode for each.
    if (files.size() <= 1) return Disk::WriteFiles(files, error);
    struct Pending {
      std::string temp;
      std::string error;  // empty while the file is on its way
    };
    std::vector<Pending> pending(files.size());
    // Recording a reason also removes the temporary; a file with a reason skips every later step.
    const auto fail = [](Pending& p, std::string reason) {
      p.error = std::move(reason);
      ::unlink(p.temp.c_str());
    };
    // Opened before anything is written: a whole-file-system flush reports
    // the write-back errors seen since its folder was opened.
    std::map<std::string, UniqueFd> folders;
    for (const FileWrite& file : files) {
      const std::string folder = ParentFolder(file.path);
      if (folders.count(folder) == 0) {
        // A folder that cannot be opened is kept as an invalid descriptor, which turns off the
        // whole-system flush and makes the last folder flush report it.
        folders.try_emplace(folder, ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      }
    }
    const auto create = [&](size_t i) {
      const FileWrite& file = files[i];
      Pending& p = pending[i];
      unsigned mode = file.mode;
      struct stat existing {};
      if (::stat(file.path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
      p.temp = file.path + ".tmp-" + NewId().substr(0, 8);
      UniqueFd out{::open(p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
      if (!out.valid()) {
        p.error = ErrnoText("cannot create", p.temp);
        return;
      }
      // Set after creation so that the umask does not widen or narrow it.
      ::fchmod(out.get(), static_cast<mode_t>(mode));
      // A write failure removes the temporary; an open failure has none to remove.
      if (!WriteAll(out.get(), file.contents)) fail(p, ErrnoText("cannot write", p.temp));
    };
    const auto flush_one = [&](size_t i) {
      Pending& p = pending[i];
      if (!p.error.empty()) return;
      // The temporary is opened again because create closed its descriptor on return.
      UniqueFd written{::open(p.temp.c_str(), O_RDONLY | O_CLOEXEC)};
      if (!written.valid() || ::fsync(written.get()) != 0) {
        fail(p, ErrnoText("cannot flush", p.temp));
      }
    };
    // The replaced file is held open across the rename, so that freeing its
    // blocks (a discard request on some disks) happens at the close, on this
    // thread, rather than under the folder's lock that every rename takes.
    const auto replace = [&](size_t i) {
      Pending& p = pending[i];
      if (!p.error.empty()) return;
      // When the target does not exist yet this handle is just invalid and the rename goes ahead.
      UniqueFd replaced{::open(files[i].path.c_str(), O_PATH | O_CLOEXEC)};
      if (::rename(p.temp.c_str(), files[i].path.c_str()) != 0) {
        fail(p, ErrnoText("cannot replace", files[i].path));
      }
    };
    // Creating uses one thread per processor, as the note on kBatchThreads explains, while the
    // steps that wait on the device use kBatchThreads.
    ShareOut(files.size(), std::max(1u, std::thread::hardware_concurrency()), create);
    // A large batch flushes the file systems whole: one flush writes the
    // shared metadata blocks once, where a flush per file writes them again
    // for every file. Should that fail, the files are flushed one by one, so
    // that the failure is pinned on the files it concerns.
    bool flushed = files.size() >= kWholeFlushFrom;
    for (const auto& [folder, fd] : folders) {
      if (!fd.valid() || ::syncfs(fd.get()) != 0) flushed = false;
      if (!flushed) break;
    }
    if (!flushed) ShareOut(files.size(), kBatchThreads, flush_one);
    ShareOut(files.size(), kBatchThreads, replace);
    // Every folder is flushed even after errors, but only the first failure's text is kept.
    std::string folder_error;
    for (const auto& [folder, fd] : folders) {
      if ((!fd.valid() || ::fsync(fd.get()) != 0) && folder_error.empty()) {
        folder_error = ErrnoText("cannot flush", folder);
      }
    }
    // A file's reason wins over a folder's; the first failing file in input order is reported,
    // while other files of the batch may already be in place.
    for (const Pending& p : pending) {
      if (!p.error.empty()) {
        if (error) *error = p.error;
        return false;
      }
    }
    if (!folder_error.empty()) {
      if (error) *error = folder_error;
      return false;
    }
    return true;
  }

  bool AppendFile(const std::string& path, std::string_view bytes, std::string* error) override {
    // O_APPEND puts every write at the end; a new file gets 0644 less the umask, and nothing is
    // flushed.
    UniqueFd file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (!file.valid()) {
      if (error) *error = ErrnoText("cannot open", path);
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        if (error) *error = ErrnoText("cannot write", path);
        return false;
      }
      done += static_cast<size_t>(put);
    }
    return true;
  }

  bool AppendFileFlushed(const std::string& path, std::string_view bytes,
                         std::string* error) override {
    // Checked before the open, because the O_CREAT open makes the file exist either way.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    UniqueFd file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (!file.valid()) {
      if (error) *error = ErrnoText("cannot open", path);
      return false;
    }
    if (!WriteAll(file.get(), bytes)) {
      if (error) *error = ErrnoText("cannot write", path);
      return false;
    }
    // fdatasync writes the data and what is needed to read it back, such as the size, not every
    // piece of metadata.
    if (::fdatasync(file.get()) != 0) {
      if (error) *error = ErrnoText("cannot flush", path);
      return false;
    }
    // A new file's name must reach the device too, or the bytes have no name.
    if (!existed) {
      const size_t slash = path.rfind('/');
      // The folder keeps its slash: "logs/a.txt" gives "logs/", a bare name gives ".".
      const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      if (!dir.valid() || ::fsync(dir.get()) != 0) {
        if (error) *error = ErrnoText("cannot flush", folder);
        return false;
      }
    }
    return true;
  }

  bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool RemoveEmptyFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }

  bool FileModifiedTime(const std::string& path, TimeStamp* stamp) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Nanoseconds are cut to whole milliseconds.
    return FromUnixTime(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1'000'000), stamp);
  }

  bool ListFiles(const std::string& folder, std::vector<std::string>* names) override {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return false;
    names->clear();
    while (dirent* entry = ::readdir(dir.get())) {
      // d_type spares a stat per entry; entries of unknown type and links are checked with stat,
      // which follows links, so a link to a regular file is listed, while "." and ".." never are.
      if (entry->d_type == DT_REG) {
        names->emplace_back(entry->d_name);
      } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat st {};
        if (::stat(JoinPath(folder, entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          names->emplace_back(entry->d_name);
        }
      }
    }
    return true;
  }

  bool MakeDirs(const std::string& path, std::string* error) override {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    // Creates each prefix ending before a slash, then the whole path: "/a/b" tries "/a", then
    // "/a/b", and the search starts past index 0, so a leading slash makes no empty step. EEXIST
    // is accepted, and the final check catches a file standing where a folder should be, returning
    // false with no reason set.
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      partial = path.substr(0, pos);
      if (partial.empty() || IsDirectory(partial)) continue;
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
        if (error) *error = ErrnoText("cannot create folder", partial);
        return false;
      }
    }
    return IsDirectory(path);
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool FileExists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool PathExists(const std::string& path) override {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool ResolvePath(const std::string& path, std::string* resolved) override {
    // realpath needs the path to exist and resolves every link and "." or ".." in it.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return false;
    *resolved = real.get();
    return true;
  }

  bool CanOpenForReading(const std::string& path) override {
    // O_NONBLOCK keeps the open of a pipe with no writer from waiting.
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    return file.valid();
  }

  bool CanExecute(const std::string& path) override { return ::access(path.c_str(), X_OK) == 0; }

  WholeRead ReadWholeFile(const std::string& path, size_t limit, std::string* contents) override {
    contents->clear();
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.valid()) return WholeRead::kCannotOpen;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return WholeRead::kCannotRead;
    // The buffer is sized from fstat, capped at limit, and read through once: a file that grew
    // meanwhile is cut at its old size, and one whose reported size is 0 reads as empty.
    const size_t size = static_cast<size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)), limit));
    contents->resize(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(file.get(), contents->data() + done, size - done);
      if (got < 0) {
        if (errno == EINTR) continue;
        contents->clear();
        return WholeRead::kCannotRead;
      }
      if (got == 0) break;  // shrank meanwhile: only what is there
      done += static_cast<size_t>(got);
    }
    contents->resize(done);
    return WholeRead::kRead;
  }

  bool ReadFileTail(const std::string& path, size_t limit, std::string* contents,
                    bool* cut) override {
    contents->clear();
    *cut = false;
    UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.valid()) return false;
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    // When the size cannot be found this still returns true, with nothing read.
    if (size < 0) return true;
    off_t from = 0;
    if (static_cast<std::uint64_t>(size) > limit) {
      from = size - static_cast<off_t>(limit);
      *cut = true;
    }
    // Only the last limit bytes are read: size 10 and limit 4 read from offset 6 and set cut.
    contents->resize(static_cast<size_t>(size - from));
    size_t done = 0;
    while (done < contents->size()) {
      const ssize_t got = ::pread(file.get(), contents->data() + done, contents->size() - done,
                                  from + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      // A read error or early end stops quietly; contents then holds what was read.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    contents->resize(done);
    return true;
  }

  bool SetMode(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  PathKind KindOf(const std::string& path) override {
    struct stat st {};
    // lstat keeps a link reported as kLink rather than as what it points to.
    if (::lstat(path.c_str(), &st) != 0) return PathKind::kNone;
    if (S_ISREG(st.st_mode)) return PathKind::kFile;
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    if (S_ISLNK(st.st_mode)) return PathKind::kLink;
    return PathKind::kOther;
  }

  bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                  std::string* error) override {
    names->clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
      if (error) *error = std::strerror(errno);
      return false;
    }
    while (true) {
      // errno is cleared first because a null readdir means either the end or an error, told apart
      // only by errno.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
    }
    if (errno != 0) {
      if (error) *error = std::strerror(errno);
      return false;
    }
    return true;
  }

  bool RemovePath(const std::string& path, std::string* error) override {
    // remove deletes a file or an empty folder.
    if (::remove(path.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
  }
};

}  // namespace

// The base versions that follow report failure or fall back on the core methods, for a Disk that
// offers nothing better.
bool Disk::RemoveEmptyFolder(const std::string&) { return false; }

bool Disk::CanOpenForReading(const std::string& path) {
  std::string nothing;
  // Reading zero bytes still opens the file, which is all this checks.
  return ReadFile(path, 0, &nothing, nullptr);
}

bool Disk::CanExecute(const std::string&) { return false; }

Disk::WholeRead Disk::ReadWholeFile(const std::string& path, size_t limit, std::string* contents) {
  // Every failure is reported as kCannotOpen, because ReadFile does not say which step failed.
  if (ReadFile(path, limit, contents, nullptr)) return WholeRead::kRead;
  contents->clear();
  return WholeRead::kCannotOpen;
}

bool Disk::ReadFileTail(const std::string& path, size_t limit, std::string* contents, bool* cut) {
  *cut = false;
  if (!ReadFile(path, std::numeric_limits<size_t>::max(), contents, nullptr)) {
    contents->clear();
    return false;
  }
  if (contents->size() > limit) {
    contents->erase(0, contents->size() - limit);
    *cut = true;
  }
  return true;
}

bool Disk::SetMode(const std::string&, unsigned) { return false; }

Disk::PathKind Disk::KindOf(const std::string& path) {
  // Without a link test this never returns kLink; anything that exists and is neither a folder nor
  // a file is kOther.
  if (IsDirectory(path)) return PathKind::kFolder;
  if (FileExists(path)) return PathKind::kFile;
  return PathExists(path) ? PathKind::kOther : PathKind::kNone;
}

bool Disk::ListFolder(const std::string& folder, std::vector<std::string>* names,
                      std::string* error) {
  // Lists through ListFiles and gives only a fixed reason on failure.
  if (ListFiles(folder, names)) return true;
  if (error) *error = "cannot be read";
  return false;
}

bool Disk::RemovePath(const std::string& path, std::string* error) {
  if (RemoveFile(path) || RemoveEmptyFolder(path)) return true;
  if (error) *error = "cannot be removed";
  return false;
}

// Depth first: a folder's entries go before the folder itself; a missing path counts as removed,
// and the first failure stops the walk, leaving removed what was already removed. With RealDisk a
// link is removed as a link, never followed, since its KindOf uses lstat.
bool RemoveTree(Disk& disk, const std::string& path, std::string* error) {
  const Disk::PathKind kind = disk.KindOf(path);
  if (kind == Disk::PathKind::kNone) return true;
  if (kind == Disk::PathKind::kFolder) {
    std::vector<std::string> names;
    if (!disk.ListFolder(path, &names, error)) return false;
    for (const std::string& name : names) {
      if (!RemoveTree(disk, JoinPath(path, name), error)) return false;
    }
  }
  return disk.RemovePath(path, error);
}

bool Disk::WriteFiles(const std::vector<FileWrite>& files, std::string* error) {
  // Every file is tried even after a failure; the first failure's reason is kept.
  bool all = true;
  for (const FileWrite& file : files) {
    std::string reason;
    if (!WriteFileMode(file.path, file.contents, file.mode, &reason)) {
      if (all && error) *error = reason;
      all = false;
    }
  }
  return all;
}

Disk& RealDisk() {
  // Built on first use, once, even when several threads ask at the same time.
  static RealDiskImpl disk;
  return disk;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  // ("a", "b") and ("a/", "b") both give "a/b"; an empty folder gives the name alone.
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

int RemoveInterruptedWrites(Disk& disk, const std::string& folder) {
  std::vector<std::string> names;
  if (!disk.ListFiles(folder, &names)) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    const size_t mark = name.rfind(".tmp-");
    // Only names with something before ".tmp-" and exactly eight characters after it match, the
    // shape WriteFileMode makes: "x.tmp-1a2b3c4d" is removed, ".tmp-1a2b3c4d" and "x.tmp-12" are
    // not. An unreadable folder counts as none removed.
    if (mark == std::string::npos || mark == 0 || name.size() - mark != 5 + 8) continue;
    if (disk.RemoveFile(JoinPath(folder, name))) ++removed;
  }
  return removed;
}

}  // namespace vlm
