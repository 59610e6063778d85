#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/uuid.h"

namespace vlm {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

class RealDiskImpl : public Disk {
 public:
  bool ReadFile(const std::string& path, size_t limit, std::string* contents,
                std::string* error) override {
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
      if (error) *error = ErrnoText("cannot open", path);
      return false;
    }
    contents->clear();
    char buf[65536];
    while (contents->size() < limit) {
      const size_t want = std::min(sizeof buf, limit - contents->size());
      const ssize_t got = ::read(file.fd, buf, want);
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
      FdCloser file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
      if (file.fd < 0) {
        if (error) *error = ErrnoText("cannot create", temp);
        return false;
      }
      // Set after creation so that the umask does not widen or narrow it.
      ::fchmod(file.fd, static_cast<mode_t>(mode));
      size_t done = 0;
      while (done < contents.size()) {
        const ssize_t put = ::write(file.fd, contents.data() + done, contents.size() - done);
        if (put < 0) {
          if (errno == EINTR) continue;
          if (error) *error = ErrnoText("cannot write", temp);
          ::unlink(temp.c_str());
          return false;
        }
        done += static_cast<size_t>(put);
      }
      if (::fsync(file.fd) != 0) {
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

  bool AppendFile(const std::string& path, std::string_view bytes, std::string* error) override {
    FdCloser file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
      if (error) *error = ErrnoText("cannot open", path);
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(file.fd, bytes.data() + done, bytes.size() - done);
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

  bool FileModifiedTime(const std::string& path, TimeStamp* stamp) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::time_t secs = st.st_mtim.tv_sec;
    std::tm local{};
    if (::localtime_r(&secs, &local) == nullptr) return false;
    CalendarTime f;
    f.year = local.tm_year + 1900;
    f.month = local.tm_mon + 1;
    f.day = local.tm_mday;
    f.hour = local.tm_hour;
    f.minute = local.tm_min;
    f.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
    f.millisecond = static_cast<int>(st.st_mtim.tv_nsec / 1'000'000);
    return FromCalendar(f, stamp);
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

}  // namespace vlm
