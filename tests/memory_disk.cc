/*
 * Keeps an in-memory file system for tests. files_ maps cleaned paths to contents, mode bits and
 * modified time, folders_ holds known folder paths, and failures_ holds failures injected for an
 * operation and a path. Each public call takes mutex_ and cleans the path; helpers such as
 * Failing, HasFolder and Children expect mutex_ to be held already. A failure set with FailNext is
 * used once and then erased, while one set with FailAlways stays until Heal. Paths are compared
 * only as cleaned text, so "." and ".." segments are never resolved.
 */
#include "memory_disk.h"

#include <algorithm>
#include <limits>

namespace vlm::test {
namespace {

// "/a//b/" -> "/a/b"; "" stays "".
std::string Clean(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // A lone "/" is kept as it is.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Returns the text before the last slash: "/a/b" gives "/a", "/a" gives "/", and "a" with no slash
// gives ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name of `path` when it lies directly in `folder`; empty otherwise.
std::string NameIn(const std::string& folder, const std::string& path) {
  // Only direct children count: in folder "/a", the path "/a/b" gives "b" and "/a/b/c" gives an
  // empty string.
  if (path == folder || Parent(path) != folder) return "";
  return path.substr(folder == "/" ? 1 : folder.size() + 1);
}

// A null error pointer is allowed and means the message is dropped.
void Say(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

// Root and "." always exist, since both remove methods refuse them, so AddFolders and MakeDirs
// stop climbing at one of them.
MemoryDisk::MemoryDisk() { folders_ = {"/", "."}; }

void MemoryDisk::FailNext(Op op, const std::string& path, std::string reason) {
  std::lock_guard lock(mutex_);
  // A later call for the same operation and path replaces the earlier failure.
  failures_[{op, Clean(path)}] = Failure{std::move(reason), false};
}

void MemoryDisk::FailAlways(Op op, const std::string& path, std::string reason) {
  std::lock_guard lock(mutex_);
  failures_[{op, Clean(path)}] = Failure{std::move(reason), true};
}

void MemoryDisk::Heal() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void MemoryDisk::Put(const std::string& path, std::string contents, unsigned mode) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  // Unlike WriteFileMode, Put creates any missing parent folders.
  AddFolders(Parent(clean));
  files_[clean] = File{std::move(contents), mode, Now()};
}

bool MemoryDisk::Has(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return files_.count(Clean(path)) != 0;
}

std::string MemoryDisk::Contents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(Clean(path));
  return it == files_.end() ? "" : it->second.contents;
}

unsigned MemoryDisk::Mode(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(Clean(path));
  return it == files_.end() ? 0 : it->second.mode;
}

std::vector<std::string> MemoryDisk::Files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, file] : files_) paths.push_back(path);
  return paths;
}

// The caller holds mutex_ and passes an already cleaned path so that it matches the key.
bool MemoryDisk::Failing(Op op, const std::string& path, std::string* reason) {
  const auto it = failures_.find({op, path});
  if (it == failures_.end()) return false;
  if (reason) *reason = it->second.reason;
  if (!it->second.always) failures_.erase(it);
  return true;
}

bool MemoryDisk::HasFolder(const std::string& path) const { return folders_.count(path) != 0; }

bool MemoryDisk::HasChildren(const std::string& folder) const {
  return !Children(folder, true).empty();
}

std::vector<std::string> MemoryDisk::Children(const std::string& folder, bool with_folders) const {
  std::vector<std::string> names;
  for (const auto& [path, file] : files_) {
    if (std::string name = NameIn(folder, path); !name.empty()) names.push_back(name);
  }
  if (with_folders) {
    for (const std::string& path : folders_) {
      if (std::string name = NameIn(folder, path); !name.empty()) names.push_back(name);
    }
  }
  return names;
}

void MemoryDisk::AddFolders(const std::string& path) {
  // Climbs from path towards the root, adding each unknown folder until it reaches a known one:
  // "/a/b" adds "/a/b" and "/a".
  for (std::string at = path; !HasFolder(at); at = Parent(at)) folders_.insert(at);
}

bool MemoryDisk::ReadFile(const std::string& path, size_t limit, std::string* contents,
                          std::string* error) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  const auto it = files_.find(clean);
  // A missing file is reported before any injected read failure is checked, so that failure stays
  // pending until the file exists.
  if (it == files_.end()) {
    Say(error, "cannot open " + path + ": No such file or directory");
    return false;
  }
  std::string reason;
  if (Failing(Op::kRead, clean, &reason)) {
    Say(error, reason);
    return false;
  }
  *contents = it->second.contents.substr(0, limit);
  return true;
}

bool MemoryDisk::WriteFileMode(const std::string& path, std::string_view contents, unsigned mode,
                               std::string* error) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  std::string reason;
  // An injected failure is checked, and consumed, before the folder checks.
  if (Failing(Op::kWrite, clean, &reason)) {
    Say(error, reason);
    return false;
  }
  // The parent folder must exist and the path must not be a folder itself.
  if (!HasFolder(Parent(clean)) || HasFolder(clean)) {
    Say(error, "cannot create " + path + ": No such file or directory");
    return false;
  }
  const bool is_new = files_.count(clean) == 0;
  File& file = files_[clean];
  if (is_new) file.mode = mode;  // a replaced file keeps its bits
  file.contents = std::string(contents);
  file.modified = Now();
  return true;
}

bool MemoryDisk::AppendFile(const std::string& path, std::string_view bytes, std::string* error) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  std::string reason;
  if (Failing(Op::kAppend, clean, &reason)) {
    Say(error, reason);
    return false;
  }
  if (!HasFolder(Parent(clean)) || HasFolder(clean)) {
    Say(error, "cannot open " + path + ": No such file or directory");
    return false;
  }
  const auto it = files_.find(clean);
  // An existing file without the owner write bit (0200) refuses appends, while a missing file is
  // created by the append.
  if (it != files_.end() && (it->second.mode & 0200) == 0) {
    Say(error, "cannot open " + path + ": Permission denied");
    return false;
  }
  File& file = files_[clean];
  file.contents.append(bytes);
  file.modified = Now();
  return true;
}

bool MemoryDisk::RemoveFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  // An injected failure is consumed and leaves the file in place. Removing a missing file also
  // returns false.
  return !Failing(Op::kRemove, clean, nullptr) && files_.erase(clean) != 0;
}

bool MemoryDisk::RemoveEmptyFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  // Only an existing, empty folder other than "/" and "." is removed.
  if (!HasFolder(clean) || HasChildren(clean) || clean == "/" || clean == ".") return false;
  folders_.erase(clean);
  return true;
}

bool MemoryDisk::FileModifiedTime(const std::string& path, TimeStamp* stamp) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(Clean(path));
  if (it == files_.end()) return false;
  *stamp = it->second.modified;
  return true;
}

bool MemoryDisk::ListFiles(const std::string& folder, std::vector<std::string>* names) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(folder);
  if (!HasFolder(clean)) return false;
  *names = Children(clean, false);
  return true;
}

bool MemoryDisk::MakeDirs(const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  if (clean.empty()) return false;
  for (std::string at = clean; !HasFolder(at); at = Parent(at)) {
    if (files_.count(at) != 0) {
      Say(error, "cannot create folder " + at + ": File exists");
      return false;
    }
  }
  AddFolders(clean);
  return true;
}

bool MemoryDisk::IsDirectory(const std::string& path) {
  std::lock_guard lock(mutex_);
  return HasFolder(Clean(path));
}

bool MemoryDisk::FileExists(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(Clean(path)) != 0;
}

bool MemoryDisk::PathExists(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  return files_.count(clean) != 0 || HasFolder(clean);
}

bool MemoryDisk::ResolvePath(const std::string& path, std::string* resolved) {
  // Locks only through PathExists; Clean itself touches no shared state.
  if (!PathExists(path)) return false;
  *resolved = Clean(path);
  return true;
}

bool MemoryDisk::CanOpenForReading(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  const auto it = files_.find(clean);
  // A folder always counts as readable. A file needs the owner read bit (0400), and CanExecute
  // below needs the owner execute bit (0100).
  return HasFolder(clean) || (it != files_.end() && (it->second.mode & 0400) != 0);
}

bool MemoryDisk::CanExecute(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  const auto it = files_.find(clean);
  return HasFolder(clean) || (it != files_.end() && (it->second.mode & 0100) != 0);
}

Disk::WholeRead MemoryDisk::ReadWholeFile(const std::string& path, size_t limit,
                                          std::string* contents) {
  // Cleared first, so contents are empty on every failure.
  contents->clear();
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  const auto it = files_.find(clean);
  if (it == files_.end()) return WholeRead::kCannotOpen;
  // An injected read failure gives kCannotRead after the file was found.
  if (Failing(Op::kRead, clean, nullptr)) return WholeRead::kCannotRead;
  *contents = it->second.contents.substr(0, limit);
  return WholeRead::kRead;
}

bool MemoryDisk::ReadFileTail(const std::string& path, size_t limit, std::string* contents,
                              bool* cut) {
  contents->clear();
  *cut = false;
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  const auto it = files_.find(clean);
  if (it == files_.end()) return false;
  if (Failing(Op::kRead, clean, nullptr)) return true;  // opened, nothing read
  const std::string& all = it->second.contents;
  *cut = all.size() > limit;
  *contents = *cut ? all.substr(all.size() - limit) : all;
  return true;
}

bool MemoryDisk::SetMode(const std::string& path, unsigned mode) {
  std::lock_guard lock(mutex_);
  // Only files carry mode bits; a folder or a missing path returns false.
  const auto it = files_.find(Clean(path));
  if (it == files_.end()) return false;
  it->second.mode = mode;
  return true;
}

Disk::PathKind MemoryDisk::KindOf(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  if (files_.count(clean) != 0) return PathKind::kFile;
  return HasFolder(clean) ? PathKind::kFolder : PathKind::kNone;
}

bool MemoryDisk::ListFolder(const std::string& folder, std::vector<std::string>* names,
                            std::string* error) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(folder);
  names->clear();
  if (!HasFolder(clean)) {
    // The message depends on whether the path is a file or is missing entirely.
    Say(error, files_.count(clean) != 0 ? "Not a directory" : "No such file or directory");
    return false;
  }
  *names = Children(clean, true);
  return true;
}

bool MemoryDisk::RemovePath(const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  const std::string clean = Clean(path);
  std::string reason;
  if (Failing(Op::kRemove, clean, &reason)) {
    Say(error, reason);
    return false;
  }
  // A file is erased at once. Otherwise the path must be an existing, empty folder other than "/"
  // and ".".
  if (files_.erase(clean) != 0) return true;
  if (!HasFolder(clean)) {
    Say(error, "No such file or directory");
    return false;
  }
  if (HasChildren(clean) || clean == "/" || clean == ".") {
    Say(error, "Directory not empty");
    return false;
  }
  folders_.erase(clean);
  return true;
}

}  // namespace vlm::test
