#include "platform/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/text.h"

namespace vlm {

struct Registry::Line {
  enum Kind { kOther, kSection, kValue } kind = kOther;
  std::string text;   // as read, without the line end; written back as it is
  std::string name;   // section path or value name, as written
  std::string lower;  // `name` with A-Z lowered, for comparing
  std::string value;  // unescaped value
};

namespace {

using Line = Registry::Line;
using Lines = std::vector<Line>;

// A registry file is small; anything larger is not ours, and a write must
// never truncate a file by having read only part of it.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Other backslash pairs, as a person may type in a path, are kept as written.
std::string UnescapeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '\\' || next == 'r' || next == 'n') {
        out += next == '\\' ? '\\' : next == 'r' ? '\r' : '\n';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The value is taken as written after the first '=', so that values with
// leading or trailing blanks read back as they were set.
Lines Parse(std::string_view raw) {
  Lines lines;
  bool in_section = false;
  while (!raw.empty()) {
    const size_t end = raw.find('\n');
    std::string_view text = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // CRLF files

    Line line;
    line.text = std::string(text);
    const std::string_view trimmed = Trim(text);
    const size_t equals = text.find('=');
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
      // comment or blank
    } else if (trimmed.size() > 2 && trimmed.front() == '[' && trimmed.back() == ']' &&
               !Trim(trimmed.substr(1, trimmed.size() - 2)).empty()) {
      line.kind = Line::kSection;
      line.name = std::string(Trim(trimmed.substr(1, trimmed.size() - 2)));
      in_section = true;
    } else if (in_section && equals != std::string_view::npos &&
               !Trim(text.substr(0, equals)).empty()) {
      line.kind = Line::kValue;
      line.name = std::string(Trim(text.substr(0, equals)));
      line.value = UnescapeValue(text.substr(equals + 1));
    }
    line.lower = LowerAscii(line.name);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string Serialize(const Lines& lines) {
  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

bool IsAtOrBelow(std::string_view lower_path, std::string_view lower_key) {
  if (lower_path.substr(0, lower_key.size()) != lower_key) return false;
  return lower_path.size() == lower_key.size() || lower_path[lower_key.size()] == '\\';
}

// Calls visit(index) for each value line of the key, in file order; a key
// may have more than one section in a hand-edited file.
template <typename Visit>
void ForEachValue(const Lines& lines, std::string_view lower_key, Visit visit) {
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Line::kSection) {
      inside = lines[i].lower == lower_key;
    } else if (inside && lines[i].kind == Line::kValue) {
      if (!visit(i)) return;
    }
  }
}

// The first line of the value, or npos. The first one written wins.
size_t FindValue(const Lines& lines, std::string_view lower_key, std::string_view lower_name) {
  size_t found = std::string::npos;
  ForEachValue(lines, lower_key, [&](size_t i) {
    if (lines[i].lower != lower_name) return true;
    found = i;
    return false;
  });
  return found;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Keys and names that would not read back as the same key or name are refused.
bool CheckKey(std::string_view key, std::string* error) {
  if (key.empty() || Trim(key) != key || HasLineBreak(key)) {
    if (error) *error = "invalid registry key \"" + std::string(key) + "\"";
    return false;
  }
  return true;
}

bool CheckName(std::string_view name, std::string* error) {
  if (name.empty() || Trim(name) != name || HasLineBreak(name) ||
      name.find('=') != std::string_view::npos || name.front() == '[' || name.front() == ';' ||
      name.front() == '#') {
    if (error) *error = "invalid registry value name \"" + std::string(name) + "\"";
    return false;
  }
  return true;
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &entry, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

Registry::Registry(std::string path, Disk& disk) : path_(std::move(path)), disk_(disk) {}

Registry::~Registry() = default;

std::string Registry::DefaultPath() {
  const char* own = std::getenv("VELMORANT_REGISTRY");
  if (own != nullptr && *own != '\0') return own;
  // A relative XDG_CONFIG_HOME is invalid and to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return JoinPath(config, "velmorant/registry.ini");
  return JoinPath(JoinPath(HomeFolder(), ".config"), "velmorant/registry.ini");
}

// Re-reads the file and parses it again only when its bytes changed. A
// missing file is an empty registry.
bool Registry::Refresh(std::string* error) {
  std::string raw;
  std::string read_error;
  if (!disk_.ReadFile(path_, kMaxFileSize + 1, &raw, &read_error)) {
    if (disk_.FileExists(path_)) {
      if (error) *error = read_error;
      return false;
    }
    raw.clear();
  } else if (raw.size() > kMaxFileSize) {
    if (error) *error = "registry file " + path_ + " is too large";
    return false;
  }
  if (!loaded_ || raw != raw_) {
    lines_ = Parse(raw);
    raw_ = std::move(raw);
    loaded_ = true;
  }
  return true;
}

bool Registry::Store(const std::vector<Line>& lines, std::string* error) {
  const std::string text = Serialize(lines);
  const std::string folder = DirName(path_);
  if (!folder.empty() && !disk_.IsDirectory(folder)) {
    std::string why;
    if (!disk_.MakeDirs(folder, &why)) {
      if (error) *error = why.empty() ? "cannot create folder " + folder : why;
      return false;
    }
  }
  // The file may hold credentials: a new one is its owner's only. A mode a
  // person gave an existing file is theirs to keep.
  if (!disk_.WriteFileMode(path_, text, 0600, error)) return false;
  raw_ = text;
  lines_ = Parse(raw_);
  loaded_ = true;
  return true;
}

bool Registry::GetValue(std::string_view key, std::string_view name, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Refresh(nullptr)) return false;
  const size_t at = FindValue(lines_, LowerAscii(key), LowerAscii(name));
  if (at == std::string::npos) return false;
  *value = lines_[at].value;
  return true;
}

bool Registry::SetValue(std::string_view key, std::string_view name, std::string_view value,
                        std::string* error) {
  if (!CheckKey(key, error) || !CheckName(name, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Refresh(error)) return false;
  const std::string lower_key = LowerAscii(key);
  const std::string lower_name = LowerAscii(name);
  Lines lines = lines_;

  const size_t at = FindValue(lines, lower_key, lower_name);
  if (at != std::string::npos) {
    // Keep the name's first case; later copies of it in a hand-edited file go.
    const std::string text = lines[at].name + "=" + EscapeValue(value);
    std::vector<size_t> copies;
    ForEachValue(lines_, lower_key, [&](size_t i) {
      if (i != at && lines_[i].lower == lower_name) copies.push_back(i);
      return true;
    });
    if (lines[at].text == text && copies.empty()) return true;
    lines[at].text = text;
    for (auto i = copies.rbegin(); i != copies.rend(); ++i) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*i));
    }
  } else {
    Line line;
    line.kind = Line::kValue;
    line.text = std::string(name) + "=" + EscapeValue(value);
    // After the last value of the key's first section, else a new section.
    size_t insert = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind != Line::kSection || lines[i].lower != lower_key) continue;
      insert = i + 1;
      for (size_t j = i + 1; j < lines.size() && lines[j].kind != Line::kSection; ++j) {
        if (lines[j].kind == Line::kValue) insert = j + 1;
      }
      break;
    }
    if (insert != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), std::move(line));
    } else {
      if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(Line{});
      Line section;
      section.kind = Line::kSection;
      section.text = "[" + std::string(key) + "]";
      lines.push_back(std::move(section));
      lines.push_back(std::move(line));
    }
  }
  return Store(lines, error);
}

bool Registry::DeleteValue(std::string_view key, std::string_view name, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Refresh(error)) return false;
  const std::string lower_key = LowerAscii(key);
  const std::string lower_name = LowerAscii(name);
  std::vector<bool> drop(lines_.size(), false);
  bool any = false;
  ForEachValue(lines_, lower_key, [&](size_t i) {
    if (lines_[i].lower == lower_name) drop[i] = any = true;
    return true;
  });
  if (!any) return true;
  Lines lines;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!drop[i]) lines.push_back(lines_[i]);
  }
  return Store(lines, error);
}

bool Registry::DeleteKey(std::string_view key, std::string* error) {
  if (key.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Refresh(error)) return false;
  const std::string lower_key = LowerAscii(key);
  Lines lines;
  bool dropping = false;
  bool any = false;
  for (const Line& line : lines_) {
    if (line.kind == Line::kSection) {
      dropping = IsAtOrBelow(line.lower, lower_key);
      any = any || dropping;
    }
    if (!dropping) lines.push_back(line);
  }
  if (!any) return true;
  return Store(lines, error);
}

bool Registry::KeyExists(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (key.empty() || !Refresh(nullptr)) return false;
  const std::string lower_key = LowerAscii(key);
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
    return line.kind == Line::kSection && IsAtOrBelow(line.lower, lower_key);
  });
}

std::vector<std::string> Registry::ValueNames(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  if (!Refresh(nullptr)) return names;
  std::vector<std::string_view> seen;
  ForEachValue(lines_, LowerAscii(key), [&](size_t i) {
    if (std::find(seen.begin(), seen.end(), lines_[i].lower) == seen.end()) {
      seen.push_back(lines_[i].lower);
      names.push_back(lines_[i].name);
    }
    return true;
  });
  return names;
}

}  // namespace vlm
