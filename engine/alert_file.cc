/*
 * Reads and writes notification files. AlertText builds the tagged layout, SaveAlert enciphers it
 * into the data folder next to a status file, and ExportAlert writes it plain. LoadAlertFile and
 * LoadAlertText both go through LoadText, which reads the status, runs the wizard and expands an
 * import before ParseAlertText picks the older-layout reader or the current one. Every load fills
 * a staged record that replaces the caller's only on success. LoadAllAlerts loads a folder's .pts
 * files across a few threads and keeps the results in name order.
 */
#include "engine/alert_file.h"

#include <algorithm>
#include <thread>

#include "engine/alert_import.h"
#include "engine/alert_limits.h"
#include "engine/legacy_alert.h"
#include "engine/status_file.h"
#include "platform/file_cipher.h"
#include "platform/messages.h"
#include "platform/share_out.h"
#include "platform/text.h"
#include "platform/timestamp.h"
#include "platform/uuid.h"

namespace vlm {
namespace {

// Threads that load the data folder: at most one a processor, and one for
// every so many files, since a thread costs more than a few small files.
constexpr size_t kMaxLoadThreads = 8;
// Worked example: 130 files give 130 / 64 + 1 = 3 threads, unless the processor count or
// kMaxLoadThreads is lower.
constexpr size_t kFilesPerLoadThread = 64;

// The value is written as given, so callers escape whatever the reader will unescape.
void AppendLine(std::string* out, const char* indent, std::string_view tag,
                std::string_view value) {
  *out += indent;
  *out += '<';
  *out += tag;
  *out += '>';
  *out += value;
  *out += "</";
  *out += tag;
  *out += ">\r\n";
}

void AppendNumber(std::string* out, const char* indent, std::string_view tag, long long value) {
  AppendLine(out, indent, tag, std::to_string(value));
}

// The slot text carries its own tab-indented lines and CRLFs, so the element spans several lines;
// ReadSlot reads it back from the element's content.
void AppendSlot(std::string* out, std::string_view tag, const PluginSlot& slot) {
  AppendLine(out, "\t\t", tag, SlotText(slot));
}

// An absent tag leaves `out` untouched, so the record's default survives.
void ReadText(std::string_view text, std::string_view tag, std::string* out) {
  std::string_view value;
  if (ReadElementView(text, tag, &value)) *out = Unescape(value);
}

// The value goes through ReadInt and is cast to the field's own type; an absent tag leaves the
// field untouched.
template <typename Int>
void ReadNumber(std::string_view text, std::string_view tag, Int* out) {
  std::string_view value;
  if (ReadElementView(text, tag, &value)) *out = static_cast<Int>(ReadInt(value));
}

// Only alert_config, information_source with its plugin_key, and name are required. A missing one
// puts its tag name in `error` and returns false, possibly after some fields of `r` were already
// set.
bool ReadCurrentLayout(std::string_view text, bool is_import, std::string_view default_delivery,
                       AlertRecord* r, std::string* error) {
  std::string_view config;
  if (!ReadElementView(text, "alert_config", &config)) {
    *error = "alert_config";
    return false;
  }
  std::string_view value;
  if (!ReadElementView(config, "information_source", &value)) {
    *error = "information_source";
    return false;
  }
  if (!ReadSlot(value, &r->information_source, error)) return false;
  // Besides returning the tests, this also sets query_frequency.
  r->tests = ReadConditionsBlock(config, &r->query_frequency);
  ReadElement(config, "html_test_wizard", &r->html_test_wizard);

  if (ReadElementView(config, "format", &value)) {
    if (!ReadSlot(value, &r->format, error)) return false;
  } else {
    // Without a format element the record uses the message builder with an empty configuration.
    r->format = PluginSlot{kMessageBuilderKey, ""};
  }

  // Imports take the user's default delivery unless the file insists on its
  // own; whatever cannot be read falls back to the pop-up.
  std::string ignored;
  std::string_view send_text;
  if (ReadElementView(config, "send", &send_text)) {
    std::string_view insist;
    // For example, an import whose config has send and nodefault 1 keeps its own send; any other
    // import reads default_delivery instead.
    if (is_import && !(ReadElementView(config, "nodefault", &insist) && insist == "1")) {
      send_text = default_delivery;
    }
    // Slot errors go into `ignored`, so a bad send never fails the load. The file's slot is tried
    // first, then the default delivery, then the pop-up.
    if (!ReadSlot(send_text, &r->send, &ignored) &&
        !ReadSlot(default_delivery, &r->send, &ignored)) {
      r->send = PluginSlot{kPopupSenderKey, ""};
    }
  } else if (!ReadSlot(default_delivery, &r->send, &ignored)) {
    r->send = PluginSlot{kPopupSenderKey, ""};
  }

  if (ReadElementView(config, "fail_notice_config", &value)) {
    PluginSlot slot;
    // The record's fail_notice_config is replaced only when the slot reads; otherwise it stays as
    // it was.
    if (ReadSlot(value, &slot, &ignored)) r->fail_notice_config = std::move(slot);
  }

  r->schedule = ReadSchedule(config, is_import, Now());

  ReadNumber(config, "encode_type", &r->encode_type);
  // Only the value 1 turns the fail notice on.
  if (ReadElementView(config, "fail_notice", &value)) r->fail_notice = ReadInt(value) == 1;
  ReadText(config, "fail_string", &r->fail_string);
  if (!ReadElementView(config, "name", &value)) {
    *error = "name";
    return false;
  }
  r->name = Unescape(value);
  ReadText(config, "description", &r->description);
  ReadNumber(config, "protect", &r->protect);
  ReadNumber(config, "send_limit", &r->send_limit);
  ReadNumber(config, "duplicate_check", &r->duplicate_check);
  ReadNumber(config, "info_gather_retry", &r->info_gather_retry);
  ReadNumber(config, "send_retry", &r->send_retry);
  ReadNumber(config, "send_period", &r->send_period);
  ReadText(config, "play_file", &r->play_file);
  ReadText(config, "script_delete", &r->script_delete);
  ReadElement(config, "vendor", &r->vendor);

  // A fresh id is made when the id is absent or empty, and for every import. LoadText later
  // overwrites an import's id with import_id.
  if (!ReadElement(config, "id", &r->id) || r->id.empty() || is_import) r->id = NewId();
  ReadElement(config, "universal_id", &r->universal_id);
  return true;
}

// Legacy files are recognised by an alertinfo block that names the alert.
bool IsLegacyText(std::string_view text) {
  std::string_view info;
  std::string_view name;
  return ReadElementView(text, "alertinfo", &info) && ReadElementView(info, "name", &name);
}

// Imports may arrive plain (exported or written by hand) or enciphered.
bool LooksPlain(std::string_view bytes) {
  // Only the bytes before the first NUL are searched.
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  return text.find("<alert_config>") != std::string_view::npos ||
         text.find("<alert>") != std::string_view::npos;
}

// Stages the result: the status starts from the caller's record and is then overridden by the
// status file, but only for a stored, non-import load.
bool LoadText(const AlertStore& store, std::string text, const std::string* status_path,
              LoadFlags flags, AlertRecord* record, std::string* error) {
  AlertRecord staged;
  staged.status = record->status;
  if (status_path != nullptr && !flags.is_import) {
    ReadStatusFile(*store.disk, *status_path, &staged.status);
  }
  // An import's id is chosen before its scripts are written: they go into
  // the folder that bears it.
  const std::string import_id = !flags.is_import          ? ""
                                : flags.import_id.empty() ? NewId()
                                                          : std::string(flags.import_id);
  if (flags.is_import) {
    // The wizard runs only for a non-quiet import and only when run_wizard is set; it may rewrite
    // `text`.
    if (!flags.quiet && store.run_wizard && !store.run_wizard(&text)) {
      *error = Message(msg::kWizardCancelled);
      return false;
    }
    text = ExpandImportText(text, ImportFolders{store.base_folder, store.temp_folder}, import_id,
                            *store.disk);
  }
  if (!ParseAlertText(text, flags.is_import, store.default_delivery, &staged, error)) {
    // Expansion may already have written script files under import_id's folder; a failed parse
    // removes every one that folder records.
    if (flags.is_import) RemoveAllMadeFiles(*store.disk, store.temp_folder, import_id);
    return false;
  }
  // Keeps the id equal to the folder the scripts were written to.
  if (flags.is_import) staged.id = import_id;
  *record = std::move(staged);
  if (flags.is_import && !flags.quiet && store.show_message) {
    store.show_message(Message(msg::kAppCaption), Message(msg::kImportLoaded));
  }
  return true;
}

}  // namespace

std::string AlertFileName(std::string_view id) {
  std::string name = "alert_";
  name += id;
  name += ".pts";
  return name;
}

std::string AlertFilePath(std::string_view data_folder, std::string_view id) {
  return JoinPath(data_folder, AlertFileName(id));
}

std::string StatusFilePath(std::string_view alert_path) {
  std::string path(alert_path);
  path += ".sts";
  return path;
}

std::string SlotText(const PluginSlot& slot) {
  std::string out;
  AppendLine(&out, "\t\t", "plugin_key", slot.key);
  AppendLine(&out, "\t\t", "configuration", Escape(slot.configuration));
  return out;
}

// A missing configuration gives an empty one; the key is taken raw and the configuration is
// unescaped.
bool ReadSlot(std::string_view text, PluginSlot* slot, std::string* error) {
  std::string_view key;
  if (!ReadElementView(text, "plugin_key", &key)) {
    *error = "plugin_key";
    return false;
  }
  std::string_view configuration;
  slot->key.assign(key);
  slot->configuration =
      ReadElementView(text, "configuration", &configuration) ? Unescape(configuration) : "";
  return true;
}

// Empty or zero fields are left out and the reader then keeps its defaults; exporting also drops
// id and encode_type.
std::string AlertText(const AlertRecord& r, bool exporting) {
  std::string out;
  out.reserve(2048);
  out += "<alert_config>\r\n";
  if (!exporting) AppendLine(&out, "\t", "id", r.id);
  if (!r.universal_id.empty()) AppendLine(&out, "\t\t", "universal_id", r.universal_id);
  if (!r.vendor.empty()) AppendLine(&out, "\t\t", "vendor", r.vendor);
  if (r.encode_type != 0 && !exporting) AppendNumber(&out, "\t\t", "encode_type", r.encode_type);
  if (r.fail_notice) out += "\t\t<fail_notice>1</fail_notice>\r\n";
  // Escaped, although older writers left it raw: the reader unescapes it, so
  // a raw "<>" would not survive a round trip.
  AppendLine(&out, "\t\t", "fail_string", Escape(r.fail_string));
  AppendLine(&out, "\t\t", "name", Escape(r.name));
  AppendLine(&out, "\t\t", "description", Escape(r.description));
  // Each of these six counts is written only when nonzero.
  const std::pair<const char*, std::int32_t> numbers[] = {
      {"protect", r.protect},
      {"send_limit", r.send_limit},
      {"duplicate_check", r.duplicate_check},
      {"info_gather_retry", r.info_gather_retry},
      {"send_retry", r.send_retry},
      {"send_period", r.send_period},
  };
  for (const auto& [tag, value] : numbers) {
    if (value != 0) AppendNumber(&out, "\t\t", tag, value);
  }
  AppendLine(&out, "\t\t", "play_file", Escape(r.play_file));
  AppendLine(&out, "\t\t", "script_delete", Escape(r.script_delete));
  AppendSlot(&out, "information_source", r.information_source);
  // The conditions block, which also carries query_frequency, appears only when there are tests.
  if (!r.tests.empty()) out += WriteConditionsBlock(r.tests, r.query_frequency);
  AppendSlot(&out, "format", r.format);
  AppendSlot(&out, "send", r.send);
  AppendSlot(&out, "fail_notice_config", r.fail_notice_config);
  WriteSchedule(r.schedule, &out);
  if (!r.html_test_wizard.empty()) AppendLine(&out, "\t\t", "html_test_wizard", r.html_test_wizard);
  out += "</alert_config>\r\n";
  return out;
}

bool ParseAlertText(std::string_view text, bool is_import, std::string_view default_delivery,
                    AlertRecord* record, std::string* error) {
  AlertRecord loaded;
  // Parsing keeps the caller's status; only the parsed fields are new.
  loaded.status = record->status;
  std::string parse_error;
  const bool ok = IsLegacyText(text)
                      ? ParseLegacyAlert(text, is_import, &loaded, &parse_error)
                      : ReadCurrentLayout(text, is_import, default_delivery, &loaded, &parse_error);
  // Copied whenever non-empty, so a message can come with a successful parse as well as with a
  // failure.
  if (!parse_error.empty()) *error = parse_error;
  if (!ok) return false;
  *record = std::move(loaded);
  return true;
}

bool LoadAlertFile(const AlertStore& store, const std::string& path, LoadFlags flags,
                   AlertRecord* record, std::string* error) {
  std::string bytes;
  // At most kMaxFileText bytes are read, so a longer file loses its end.
  if (!store.disk->ReadFile(path, kMaxFileText, &bytes, error)) return false;
  std::string text;
  // Imports are used as they are when they look plain, otherwise deciphered with the import
  // context. Any path containing ".pts" is deciphered with the file context; any other path is cut
  // at its first NUL.
  if (flags.is_import) {
    text = LooksPlain(bytes) ? bytes.substr(0, bytes.find('\0')) : Decipher(ImportContext(), bytes);
  } else if (path.find(".pts") != std::string::npos) {
    text = Decipher(FileContext(), bytes);
  } else {
    text = bytes.substr(0, bytes.find('\0'));
  }
  // Derived for imports as well, but LoadText reads it only when the load is not an import.
  const std::string status_path = StatusFilePath(path);
  return LoadText(store, std::move(text), &status_path, flags, record, error);
}

bool LoadAlertText(const AlertStore& store, std::string_view text, LoadFlags flags,
                   AlertRecord* record, std::string* error) {
  // Cut at the first NUL and at kMaxFileText, as a file read would be; no status file is read.
  std::string copy(text.substr(0, std::min(text.find('\0'), kMaxFileText)));
  return LoadText(store, std::move(copy), nullptr, flags, record, error);
}

std::vector<AlertRecord> LoadAllAlerts(const AlertStore& store, const std::string& data_folder,
                                       std::vector<UnreadableAlert>* unreadable) {
  std::vector<std::string> names;
  // A folder that cannot be listed gives no records and no unreadable entries.
  if (!store.disk->ListFiles(data_folder, &names)) return {};
  // Keeps names ending in ".pts"; names shorter than four characters cannot, so they are dropped
  // first.
  std::erase_if(names, [](const std::string& name) {
    return name.size() < 4 || name.compare(name.size() - 4, 4, ".pts") != 0;
  });
  // Sorting fixes the order of both the records and the unreadable list.
  std::sort(names.begin(), names.end());
  // Deciphering is the work here: the files are shared out among a few
  // threads, and the records kept in the order of their names.
  std::vector<AlertRecord> loaded(names.size());
  // Stored as char rather than bool because vector<bool> packs bits, so two threads writing
  // neighbouring entries would race; here each index has its own byte.
  std::vector<char> ok(names.size(), 0);
  std::vector<std::string> errors(names.size());
  // At least one thread even when hardware_concurrency reports 0 or the folder is empty.
  const size_t threads =
      std::min<size_t>({kMaxLoadThreads, std::max(1u, std::thread::hardware_concurrency()),
                        names.size() / kFilesPerLoadThread + 1});
  ShareOut(names.size(), threads, [&](size_t i) {
    ok[i] =
        LoadAlertFile(store, JoinPath(data_folder, names[i]), LoadFlags{}, &loaded[i], &errors[i]);
  });
  std::vector<AlertRecord> records;
  records.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (ok[i]) {
      records.push_back(std::move(loaded[i]));
    } else if (unreadable != nullptr) {
      // A failure that left no reason gets the generic unreadable message.
      if (errors[i].empty()) errors[i] = Message(msg::kUnreadableAlertReason);
      unreadable->push_back({JoinPath(data_folder, names[i]), std::move(errors[i])});
    }
  }
  return records;
}

bool CheckStoredAlertSize(const AlertRecord& record, std::string* error) {
  // The cipher pads the text to whole 8-byte blocks.
  const size_t stored = (AlertText(record, false).size() + 7) / 8 * 8;
  if (stored <= kMaxFileText) return true;
  *error = FormatMessage(msg::kAlertTooLargeToStore, record.name.c_str(), stored, kMaxFileText);
  return false;
}

bool SaveAlert(const AlertStore& store, const AlertRecord& record, const std::string& data_folder,
               std::string* error) {
  // Checked first, so a refused save writes nothing. The status file is written only after the
  // alert file, so a failed alert write leaves the old status in place.
  if (!CheckStoredAlertSize(record, error)) return false;
  const std::string path = AlertFilePath(data_folder, record.id);
  const std::string bytes = Encipher(FileContext(), AlertText(record, false));
  if (!store.disk->WriteFile(path, bytes, error)) return false;
  return WriteStatusFile(*store.disk, StatusFilePath(path), record.status, error);
}

bool ExportAlert(const AlertStore& store, const AlertRecord& record, const std::string& path,
                 std::string* error) {
  // No size check and no cipher: the export is plain text that is loaded later as an import.
  return store.disk->WriteFile(path, AlertText(record, true), error);
}

std::string ReadDefaultDelivery(Disk& disk, const std::string& data_folder) {
  std::string bytes;
  // No error is asked for, so any read failure simply yields an empty delivery.
  if (!disk.ReadFile(JoinPath(data_folder, "delivery.sys"), kMaxFileText, &bytes, nullptr)) {
    return "";
  }
  return Decipher(FileContext(), bytes);
}

bool WriteDefaultDelivery(Disk& disk, const std::string& data_folder, const PluginSlot& slot,
                          std::string* error) {
  return disk.WriteFile(JoinPath(data_folder, "delivery.sys"),
                        Encipher(FileContext(), SlotText(slot)), error);
}

// The outcomes of both removals are ignored; a missing file is not an error here.
void DeleteAlertFiles(const AlertStore& store, const std::string& data_folder,
                      std::string_view id) {
  const std::string path = AlertFilePath(data_folder, id);
  store.disk->RemoveFile(path);
  RemoveStatusFile(*store.disk, StatusFilePath(path));
}

}  // namespace vlm
