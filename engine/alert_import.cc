#include "engine/alert_import.h"

#include <algorithm>

#include "engine/alert_limits.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

constexpr std::string_view kScriptOpen = "<script_include";
constexpr std::string_view kScriptClose = "</script_include>";
// Under the temporary folder: one folder per notification.
constexpr std::string_view kIncludesFolder = "includes";
// In a notification's folder: the full path of every file it made, a line each.
constexpr std::string_view kRecordName = ".made";
// The record lists at most what one import text can make; far less than this.
constexpr size_t kMaxRecord = 1 << 20;

// Cuts the first script_include element out of `text`; an opening tag with
// attributes counts too. False when there is none.
bool CutScriptInclude(std::string* text, std::string* inner) {
  const size_t open = text->find(kScriptOpen);
  if (open == std::string::npos) return false;
  const size_t open_end = text->find('>', open);
  if (open_end == std::string::npos) return false;
  const size_t close = text->find(kScriptClose, open_end + 1);
  if (close == std::string::npos) return false;
  *inner = text->substr(open_end + 1, close - open_end - 1);
  text->erase(open, close + kScriptClose.size() - open);
  return true;
}

// Records the made files so that they are removed with the notification. An
// existing script_delete element takes the list into its value; otherwise
// the element goes before the closing tag of the notification, where the
// reader looks for it.
void RecordMadeFiles(std::string* text, const std::string& made) {
  const std::string escaped = Escape(made);
  ElementSpan span;
  if (FindElement(*text, "script_delete", &span)) {
    text->insert(span.end, escaped);
    return;
  }
  const std::string element = "<script_delete>" + escaped + "</script_delete>";
  for (const char* close : {"</alert_config>", "</alert>"}) {
    const size_t at = text->find(close);
    if (at != std::string::npos) {
      text->insert(at, element);
      return;
    }
  }
  *text += element;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// A part of a name that stays where it is put: not empty, no climbing, and
// nothing that would break the record's lines or script_delete's list.
bool IsPlainPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return std::none_of(part.begin(), part.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '|' || c == '/' || c == '\\';
  });
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == kRecordName) return false;
  const std::vector<std::string> parts = Split(name, '/');
  return std::all_of(parts.begin(), parts.end(), IsPlainPart);
}

// Whether each part of `below` under `temp` that exists is itself and not a
// link: nothing in a notification's folder may lead elsewhere.
bool NoLinks(Disk& disk, const std::string& temp, std::string_view below) {
  std::string resolved_temp;
  if (!disk.ResolvePath(temp, &resolved_temp)) return false;
  std::string path = temp;
  std::string expected = resolved_temp;
  for (const std::string& part : Split(below, '/')) {
    path = JoinPath(path, part);
    expected = JoinPath(expected, part);
    if (!disk.PathExists(path)) return true;  // the rest is still to be made
    std::string resolved;
    if (!disk.ResolvePath(path, &resolved) || resolved != expected) return false;
  }
  return true;
}

std::string RecordPath(const std::string& folder) { return JoinPath(folder, kRecordName); }

// `path` below `folder`, without the folder; empty when it is not below it.
std::string Below(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != '/') {
    return "";
  }
  return path.substr(folder.size() + 1);
}

}  // namespace

std::string MadeFilesFolder(std::string_view temp, std::string_view id) {
  if (temp.empty() || !IsPlainPart(id) || id.size() > 100) return "";
  return JoinPath(JoinPath(temp, kIncludesFolder), id);
}

std::string MadeFilesRecord(std::string_view temp, std::string_view id) {
  const std::string folder = MadeFilesFolder(temp, id);
  return folder.empty() ? "" : RecordPath(folder);
}

std::string MadeFileName(std::string_view file, const ImportFolders& folders) {
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  auto strip = [&path](std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    const std::string below = Below(path, folder);
    if (below.empty()) return false;
    path = below;
    return true;
  };
  // The temporary folder first: by default it lies inside the base folder.
  if (!strip(folders.temp) && !strip(folders.base) && !path.empty() && path[0] == '/') return "";
  return IsPlainName(path) ? path : "";
}

bool WriteMadeFile(Disk& disk, const std::string& temp, std::string_view id,
                   const std::string& name, std::string_view contents, std::string* path,
                   std::string* error) {
  const std::string folder = MadeFilesFolder(temp, id);
  if (folder.empty() || !IsPlainName(name)) {
    *error = FormatMessage(msg::kMadeFileOutside, name.c_str());
    return false;
  }
  const std::string target = JoinPath(folder, name);
  const std::string below = std::string(kIncludesFolder) + "/" + std::string(id) + "/" + name;
  if (!NoLinks(disk, temp, below)) {
    *error = FormatMessage(msg::kMadeFileOutside, target.c_str());
    return false;
  }
  const std::vector<std::string> made = MadeFiles(disk, temp, id);
  const bool ours = std::find(made.begin(), made.end(), target) != made.end();
  if (!ours && disk.PathExists(target)) {
    *error = FormatMessage(msg::kMadeFileExists, target.c_str());
    return false;
  }
  if (!disk.MakeDirs(target.substr(0, target.rfind('/')), error)) return false;
  // Checked again now that the folders exist: one linked in meanwhile
  // would lead out.
  if (!NoLinks(disk, temp, below)) {
    *error = FormatMessage(msg::kMadeFileOutside, target.c_str());
    return false;
  }
  // Recorded before it is made, so that no file of ours goes unrecorded.
  if (!ours && !disk.AppendFile(RecordPath(folder), target + "\n", error)) return false;
  if (!disk.WriteFile(target, contents, error)) return false;
  *path = target;
  return true;
}

std::vector<std::string> MadeFiles(Disk& disk, const std::string& temp, std::string_view id) {
  std::vector<std::string> made;
  const std::string folder = MadeFilesFolder(temp, id);
  std::string record;
  if (folder.empty() ||
      !NoLinks(
          disk, temp,
          std::string(kIncludesFolder) + "/" + std::string(id) + "/" + std::string(kRecordName)) ||
      !disk.ReadFile(RecordPath(folder), kMaxRecord, &record, nullptr)) {
    return made;
  }
  for (std::string& line : Split(record, '\n')) {
    if (IsPlainName(Below(line, folder)) &&
        std::find(made.begin(), made.end(), line) == made.end()) {
      made.push_back(std::move(line));
    }
  }
  return made;
}

void RemoveMadeFiles(Disk& disk, const std::string& temp, std::string_view id,
                     std::string_view list) {
  const std::string folder = MadeFilesFolder(temp, id);
  const std::vector<std::string> made = MadeFiles(disk, temp, id);
  if (made.empty()) return;
  for (const std::string& path : Split(list, '|')) {
    if (std::find(made.begin(), made.end(), path) == made.end()) continue;
    const std::string name = Below(path, folder);
    const std::string below = std::string(kIncludesFolder) + "/" + std::string(id) + "/";
    if (!NoLinks(disk, temp, below + name)) continue;
    disk.RemoveFile(path);
    // Folders a name made on its way go when they are empty.
    for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
      disk.RemoveEmptyFolder(JoinPath(folder, name.substr(0, slash)));
    }
  }
  if (std::none_of(made.begin(), made.end(),
                   [&](const std::string& path) { return disk.PathExists(path); })) {
    disk.RemoveFile(RecordPath(folder));
    disk.RemoveEmptyFolder(folder);
  }
}

void RemoveAllMadeFiles(Disk& disk, const std::string& temp, std::string_view id) {
  std::string list;
  for (const std::string& path : MadeFiles(disk, temp, id)) list += path + "|";
  RemoveMadeFiles(disk, temp, id, list);
}

std::string ExpandImportText(std::string_view input, const ImportFolders& folders,
                             std::string_view id, Disk& disk) {
  std::string text(input);
  ReplaceAll(&text, "$(velmorant_temp)", folders.temp);
  ReplaceAll(&text, "$(velmorant_base)", folders.base);
  if (text.find("$(velmorant_guid)") != std::string::npos) {
    ReplaceAll(&text, "$(velmorant_guid)", NewId());
  }
  const CalendarTime today = ToCalendar(Now());
  ReplaceAll(&text, "$(velmorant_date)",
             StrPrintf("%02d/%02d/%d", today.month, today.day, today.year));

  std::vector<std::string> made;
  std::string inner;
  while (CutScriptInclude(&text, &inner)) {
    std::string code, file;
    if (!ReadElement(inner, "script_code", &code) || !ReadElement(inner, "script_file", &file)) {
      continue;
    }
    const std::string name = MadeFileName(file, folders);
    std::string path, ignored;
    if (name.empty() || !WriteMadeFile(disk, folders.temp, id, name, code, &path, &ignored)) {
      continue;
    }
    if (std::find(made.begin(), made.end(), path) == made.end()) made.push_back(path);
    std::string replace;
    if (ReadElement(inner, "script_replace", &replace)) ReplaceAll(&text, replace, path);
  }
  if (!made.empty()) {
    std::string list;
    for (const std::string& path : made) list += path + "|";
    RecordMadeFiles(&text, list);
  }
  if (text.size() > kMaxFileText) text.resize(kMaxFileText);
  return text;
}

}  // namespace vlm
