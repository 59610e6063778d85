// Alert files: the text layout of a notification, saving into the data
// folder (enciphered) or exporting (plain), loading one file, an in-memory
// text or a whole folder, and imports of downloaded or exported files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/alert_record.h"
#include "platform/disk.h"

namespace vlm {

// What loading and saving need from the rest of the program.
struct AlertStore {
  Disk* disk = &RealDisk();
  std::string base_folder;
  std::string temp_folder;
  // The default delivery's slot text (delivery.sys); empty when none is set.
  std::string default_delivery;
  // Runs the configuration wizard an imported text names, and may change
  // the text. False when the user cancelled. Unset: imports carry on as if
  // the wizard had finished.
  std::function<bool(std::string* text)> run_wizard;
  // Tells the user a non-quiet import went well. Unset: nothing is shown.
  std::function<void(const std::string& caption, const std::string& text)> show_message;
};

struct LoadFlags {
  bool is_import = false;  // downloaded, exported or template text: new id, default delivery
  bool quiet = false;      // no wizard, no message
  // An import takes this id instead of a new one (so that what a preview
  // showed is what the import writes); empty: a new id.
  std::string_view import_id = {};
};

std::string AlertFileName(std::string_view id);  // "alert_<id>.pts"
std::string AlertFilePath(std::string_view data_folder, std::string_view id);
std::string StatusFilePath(std::string_view alert_path);  // "<alert path>.sts"

// The alert text in the current layout; an export leaves out id and
// encode_type.
std::string AlertText(const AlertRecord& record, bool exporting);
// The two-line slot text: plugin_key, then the escaped configuration.
std::string SlotText(const PluginSlot& slot);
// Reads a slot text; false with "plugin_key" when the key is missing.
bool ReadSlot(std::string_view text, PluginSlot* slot, std::string* error);

// Parses a deciphered, expanded alert text (current or older layout) into a
// fresh record. On failure `error` names the missing tag. On success it may
// still say "File changed!" for an older-layout file whose checksum does not
// match. `default_delivery` is the slot text imports take as their sender.
bool ParseAlertText(std::string_view text, bool is_import, std::string_view default_delivery,
                    AlertRecord* record, std::string* error);

// Loads a file (deciphered as its kind requires) or an in-memory text. The
// record is replaced only on success; its status is the starting point for
// the status file, which is read for notifications of the data folder.
bool LoadAlertFile(const AlertStore& store, const std::string& path, LoadFlags flags,
                   AlertRecord* record, std::string* error);
bool LoadAlertText(const AlertStore& store, std::string_view text, LoadFlags flags,
                   AlertRecord* record, std::string* error);

// A stored file that did not load (cut, undecipherable, malformed). It is
// never deleted or written over, nor is its status file: the user decides.
struct UnreadableAlert {
  std::string path;
  std::string reason;
};

// Every "*.pts" file of the folder that loads; the others are skipped and,
// when asked for, named in `unreadable` in the order of their names.
std::vector<AlertRecord> LoadAllAlerts(const AlertStore& store, const std::string& data_folder,
                                       std::vector<UnreadableAlert>* unreadable = nullptr);

// Whether the stored (enciphered) alert file of `record` is read back whole:
// a load reads at most kMaxFileText bytes, so a longer file would lose its
// end and fail to load. Otherwise `error` gets message 2007 with the name
// and the size. Every save goes through this check.
bool CheckStoredAlertSize(const AlertRecord& record, std::string* error);

// Saves into the data folder: the alert file first, then the status file.
// Refused, with nothing written, when the stored file would not load whole.
bool SaveAlert(const AlertStore& store, const AlertRecord& record, const std::string& data_folder,
               std::string* error);
// Writes the plain text without id and encode_type; no status file.
bool ExportAlert(const AlertStore& store, const AlertRecord& record, const std::string& path,
                 std::string* error);

// The default delivery kept in "delivery.sys" of the data folder: its slot
// text, enciphered with the file context. Reading a missing or unreadable
// file gives an empty text.
std::string ReadDefaultDelivery(Disk& disk, const std::string& data_folder);
bool WriteDefaultDelivery(Disk& disk, const std::string& data_folder, const PluginSlot& slot,
                          std::string* error);

// Removes the alert and status files of a notification from the data folder.
void DeleteAlertFiles(const AlertStore& store, const std::string& data_folder, std::string_view id);

}  // namespace vlm
