#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <map>
#include <set>
#include <thread>

#include "platform/share_out.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class RealDiskImpl : public Disk {
 public:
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
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    const std::string temp = path + ".tmp-" + NewId().substr(0, 8);
    {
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
      if (::fsync(file.get()) != 0) {
        if (error) *error = ErrnoText("cannot flush", temp);
        ::unlink(temp.c_str());
        return false;
      }
    }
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
    if (files.size() <= 1) return Disk::WriteFiles(files, error);
    struct Pending {
      std::string temp;
      std::string error;  // empty while the file is on its way
    };
    std::vector<Pending> pending(files.size());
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
      if (!WriteAll(out.get(), file.contents)) fail(p, ErrnoText("cannot write", p.temp));
    };
    const auto flush_one = [&](size_t i) {
      Pending& p = pending[i];
      if (!p.error.empty()) return;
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
      UniqueFd replaced{::open(files[i].path.c_str(), O_PATH | O_CLOEXEC)};
      if (::rename(p.temp.c_str(), files[i].path.c_str()) != 0) {
        fail(p, ErrnoText("cannot replace", files[i].path));
      }
    };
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
    std::string folder_error;
    for (const auto& [folder, fd] : folders) {
      if ((!fd.valid() || ::fsync(fd.get()) != 0) && folder_error.empty()) {
        folder_error = ErrnoText("cannot flush", folder);
      }
    }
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

  bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool RemoveEmptyFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0; }

  bool FileModifiedTime(const std::string& path, TimeStamp* stamp) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return FromUnixTime(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1'000'000),
                        stamp);
  }

  bool ListFiles(const std::string& folder, std::vector<std::string>* names) override {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return false;
    names->clear();
    while (dirent* entry = ::readdir(dir.get())) {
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
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool ResolvePath(const std::string& path, std::string* resolved) override {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return false;
    *resolved = real.get();
    return true;
  }
};

}  // namespace

bool Disk::RemoveEmptyFolder(const std::string&) { return false; }

bool Disk::WriteFiles(const std::vector<FileWrite>& files, std::string* error) {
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
  static RealDiskImpl disk;
  return disk;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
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
    if (mark == std::string::npos || mark == 0 || name.size() - mark != 5 + 8) continue;
    if (disk.RemoveFile(JoinPath(folder, name))) ++removed;
  }
  return removed;
}

}  // namespace vlm
