// The file information source: its configuration string, the gathering
// (optionally running a program that writes the file first), the clean-up,
// its descriptions and the check of its property dialog. The message-file
// formatter shares the configuration, the dialog and the read.
#pragma once

#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/process.h"
#include "plugins/builtin_keys.h"

namespace vlm {

struct FileSourceConfig {
  std::string path;          // the file to read
  std::string app;           // program to run first; empty = none
  std::string param;         // its parameters, one string
  int wait = 5;              // seconds to wait for the program
  bool delete_file = false;  // the clean-up deletes the file
  bool format = false;       // belongs to the message-file formatter
};

// Reads the six keys; missing keys get their defaults; flags are set only
// when their value is 1.
FileSourceConfig ReadFileSourceConfig(std::string_view text);
// path, app, param, wait, delete_file, format in that order, texts escaped.
std::string WriteFileSourceConfig(const FileSourceConfig& config);

// Runs `app` (environment expanded) with `param` (expanded, then split),
// detached, and waits for it at most `wait` seconds, leaving it running
// after that; a program that cannot start is passed over in silence. Then
// reads the whole file into `data` (no zero byte appended). Fails with text
// 602 when the file cannot be opened, 106 when there is no memory for it; a
// read error after opening gives success with no data. The file is read as
// large as it is when opened (Disk::ReadWholeFile).
bool GetFileData(std::string_view configuration, ProcessStarter& starter, std::string* data,
                 std::string* error, Disk& disk = RealDisk());

// Deletes the file when delete_file is 1 and path is not empty.
void CleanupFileSource(std::string_view configuration, Disk& disk = RealDisk());

std::string FileSourceDescription();
// Names the file when the configuration has a path key.
std::string FileSourceSpecificDescription(std::string_view configuration);

// What the property dialog's fields hold when the user confirms.
struct FileDialogFields {
  std::string path;
  bool run = false;  // "Run the application/script specified before reading the file"
  std::string app;
  int wait = 5;
  std::string param;
  bool delete_file = false;
  bool format = false;  // carried over from the configuration being edited
};

struct FileDialogCheck {
  enum class Outcome { kAccept, kRefuse, kAsk };
  Outcome outcome = Outcome::kRefuse;
  // kRefuse: shown while the dialog stays open. kAsk: a Yes/No question;
  // Yes takes `configuration`, No returns to the dialog.
  std::string message;
  std::string configuration;  // kAccept and kAsk
};

// The dialog's OK: the path must be given and is stored environment-expanded;
// with the run box the program must be given and a program that cannot be
// opened is asked about; without it a missing data file is asked about and
// app becomes empty, wait 5. Files are opened without waiting, so that a
// FIFO cannot hang the dialog.
FileDialogCheck CheckFileDialog(const FileDialogFields& fields, Disk& disk = RealDisk());

}  // namespace vlm
