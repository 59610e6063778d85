/*
 * Backs the file information source, whose configurations are strings of escaped elements that
 * ReadFileSourceConfig parses into FileSourceConfig and WriteFileSourceConfig writes back.
 * GetFileData may run the configured program before reading the file through Disk, and
 * CleanupFileSource may delete the file afterwards. CheckFileDialog turns the dialog's fields into
 * a configuration with an outcome. Each entry point parses its configuration afresh, and nothing
 * is kept between calls.
 */
#include "plugins/file_source.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#include "platform/messages.h"
#include "platform/text.h"

namespace vlm {
namespace {

// Leaves *value untouched when the key is absent, so the caller's default stands.
bool ReadText(std::string_view text, std::string_view key, std::string* value) {
  std::string_view raw;
  if (!ReadElementView(text, key, &raw)) return false;
  *value = Unescape(raw);
  return true;
}

void RunProgram(const FileSourceConfig& config, ProcessStarter& starter, Disk& disk) {
  const std::string program = ExpandEnvironment(config.app);
  // A negative wait counts as zero, so neither wait below gets a negative duration.
  const auto wait = std::chrono::seconds(std::max(config.wait, 0));
  StartRequest request;
  request.program = program;
  request.arguments = SplitCommandLine(ExpandEnvironment(config.param));
  request.detached = true;
  std::unique_ptr<Process> process;
  std::string ignored;
  if (starter.Start(request, &process, &ignored)) {
    process->Wait(wait);
    return;
  }
  // Not a program but a document: its application opens it, and there is no
  // process of ours to wait for, so give it the time instead.
  if (!disk.FileExists(program)) return;
  // Only the path goes to xdg-open; the configured parameters are not passed.
  StartRequest open;
  open.program = "xdg-open";
  open.arguments = {program};
  open.detached = true;
  if (starter.Start(open, &process, &ignored)) std::this_thread::sleep_for(wait);
}

}  // namespace

FileSourceConfig ReadFileSourceConfig(std::string_view text) {
  FileSourceConfig config;
  ReadText(text, "path", &config.path);
  ReadText(text, "app", &config.app);
  ReadText(text, "param", &config.param);
  std::string_view number;
  // wait takes ReadInt's value as it is, negatives included; RunProgram clamps them.
  if (ReadElementView(text, "wait", &number)) config.wait = ReadInt(number);
  if (ReadElementView(text, "delete_file", &number)) config.delete_file = ReadInt(number) == 1;
  if (ReadElementView(text, "format", &number)) config.format = ReadInt(number) == 1;
  return config;
}

std::string WriteFileSourceConfig(const FileSourceConfig& config) {
  // With wait 5 and both flags off, the text ends
  // <wait>5</wait><delete_file>0</delete_file><format>0</format>.
  return StrPrintf("<%s>%s</%s><%s>%s</%s><%s>%s</%s><%s>%d</%s><%s>%d</%s><%s>%d</%s>", "path",
                   Escape(config.path).c_str(), "path", "app", Escape(config.app).c_str(), "app",
                   "param", Escape(config.param).c_str(), "param", "wait", config.wait, "wait",
                   "delete_file", config.delete_file ? 1 : 0, "delete_file", "format",
                   config.format ? 1 : 0, "format");
}

bool GetFileData(std::string_view configuration, ProcessStarter& starter, std::string* data,
                 std::string* error, Disk& disk) {
  const FileSourceConfig config = ReadFileSourceConfig(configuration);
  if (!config.app.empty()) RunProgram(config, starter, disk);

  Disk::WholeRead read = Disk::WholeRead::kRead;
  try {
    // Bounded like the 32-bit size of the stored data.
    read = disk.ReadWholeFile(config.path, UINT32_MAX, data);
  } catch (const std::bad_alloc&) {
    // Drops whatever ReadWholeFile had put in data before throwing, so a failure returns empty
    // data.
    data->clear();
    *error = Message(106);
    return false;
  }
  // Only kCannotOpen fails the call; the path is used as stored, since CheckFileDialog has already
  // expanded it.
  if (read == Disk::WholeRead::kCannotOpen) {
    *error = FormatMessage(602, config.path.c_str());
    return false;
  }
  return true;  // a read that failed after opening gives no data
}

void CleanupFileSource(std::string_view configuration, Disk& disk) {
  const FileSourceConfig config = ReadFileSourceConfig(configuration);
  // The result of RemoveFile is not checked.
  if (config.delete_file && !config.path.empty()) disk.RemoveFile(config.path);
}

std::string FileSourceDescription() { return Message(msg::kDescribeFile); }

// A present but empty path element still gets the file wording, not the general description.
std::string FileSourceSpecificDescription(std::string_view configuration) {
  std::string path;
  if (ReadText(configuration, "path", &path)) {
    return FormatMessage(msg::kFileSourceFile, path.c_str());
  }
  return FileSourceDescription();
}

FileDialogCheck CheckFileDialog(const FileDialogFields& fields, Disk& disk) {
  using Outcome = FileDialogCheck::Outcome;
  FileDialogCheck check;
  // outcome keeps its kRefuse default here, so only the message is set.
  if (fields.path.empty()) {
    check.message = Message(msg::kFilePathMissing);
    return check;
  }
  FileSourceConfig config;
  config.path = ExpandEnvironment(fields.path);
  config.param = fields.param;
  config.delete_file = fields.delete_file;
  config.format = fields.format;
  check.outcome = Outcome::kAccept;
  if (fields.run) {
    if (fields.app.empty()) {
      check.outcome = Outcome::kRefuse;
      check.message = Message(msg::kAppPathMissing);
      return check;
    }
    const std::string program = ExpandEnvironment(fields.app);
    // A program that cannot be opened still yields a configuration; kAsk lets the user keep it.
    if (!disk.CanOpenForReading(program)) {
      check.outcome = Outcome::kAsk;
      check.message = FormatMessage(msg::kAppNotFound, program.c_str());
    }
    // Stored as typed: the variables are expanded each time it runs.
    config.app = fields.app;
    config.wait = fields.wait;
  } else if (!disk.CanOpenForReading(config.path)) {
    check.outcome = Outcome::kAsk;
    check.message = Message(msg::kDataFileNotFound);
  }
  // Reached for kAccept and kAsk; a refusal has already returned with configuration left empty.
  check.configuration = WriteFileSourceConfig(config);
  return check;
}

}  // namespace vlm
