#include "engine/alert_import.h"

#include "engine/alert_limits.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

constexpr std::string_view kScriptOpen = "<script_include";
constexpr std::string_view kScriptClose = "</script_include>";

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

bool IsWithin(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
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

}  // namespace

bool IsInsideFolders(const std::string& path, const ImportFolders& folders, Disk& disk) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  std::string parent;
  if (!disk.ResolvePath(slash == 0 ? "/" : path.substr(0, slash), &parent)) return false;
  const std::string target = JoinPath(parent, name);
  // An existing link is replaced, not followed, by the atomic write; still
  // refuse one that points out, so nothing outside is ever named.
  std::string resolved_target;
  if (disk.ResolvePath(target, &resolved_target)) {
    if (resolved_target != target) return IsInsideFolders(resolved_target, folders, disk);
  } else if (disk.PathExists(target)) {
    return false;  // a dangling link
  }
  for (const std::string* folder : {&folders.base, &folders.temp}) {
    std::string resolved_folder;
    if (!folder->empty() && disk.ResolvePath(*folder, &resolved_folder) &&
        IsWithin(target, resolved_folder)) {
      return true;
    }
  }
  return false;
}

std::string ExpandImportText(std::string_view input, const ImportFolders& folders, Disk& disk) {
  std::string text(input);
  ReplaceAll(&text, "$(velmorant_temp)", folders.temp);
  ReplaceAll(&text, "$(velmorant_base)", folders.base);
  if (text.find("$(velmorant_guid)") != std::string::npos) {
    ReplaceAll(&text, "$(velmorant_guid)", NewId());
  }
  const CalendarTime today = ToCalendar(Now());
  ReplaceAll(&text, "$(velmorant_date)",
             StrPrintf("%02d/%02d/%d", today.month, today.day, today.year));

  std::string made;
  std::string inner;
  while (CutScriptInclude(&text, &inner)) {
    std::string code, file;
    if (!ReadElement(inner, "script_code", &code) || !ReadElement(inner, "script_file", &file)) {
      continue;
    }
    if (!IsInsideFolders(file, folders, disk) || !disk.WriteFile(file, code, nullptr)) continue;
    made += file;
    made += '|';
    std::string replace;
    if (ReadElement(inner, "script_replace", &replace)) ReplaceAll(&text, replace, file);
  }
  if (!made.empty()) RecordMadeFiles(&text, made);
  if (text.size() > kMaxFileText) text.resize(kMaxFileText);
  return text;
}

}  // namespace vlm
