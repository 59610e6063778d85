#include "plugins/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <thread>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace vlm {
namespace {

bool ReadText(std::string_view text, std::string_view key, std::string* value) {
  std::string_view raw;
  if (!ReadElementView(text, key, &raw)) return false;
  *value = Unescape(raw);
  return true;
}

bool CanOpen(const std::string& path) {
  // Non-blocking, so that a FIFO without a writer cannot hang the dialog.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return file.valid();
}

void RunProgram(const FileSourceConfig& config, ProcessStarter& starter) {
  const std::string program = ExpandEnvironment(config.app);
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
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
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
  if (ReadElementView(text, "wait", &number)) config.wait = ReadInt(number);
  if (ReadElementView(text, "delete_file", &number)) config.delete_file = ReadInt(number) == 1;
  if (ReadElementView(text, "format", &number)) config.format = ReadInt(number) == 1;
  return config;
}

std::string WriteFileSourceConfig(const FileSourceConfig& config) {
  return StrPrintf("<%s>%s</%s><%s>%s</%s><%s>%s</%s><%s>%d</%s><%s>%d</%s><%s>%d</%s>",
                   "path", Escape(config.path).c_str(), "path",
                   "app", Escape(config.app).c_str(), "app",
                   "param", Escape(config.param).c_str(), "param",
                   "wait", config.wait, "wait",
                   "delete_file", config.delete_file ? 1 : 0, "delete_file",
                   "format", config.format ? 1 : 0, "format");
}

bool GetFileData(std::string_view configuration, ProcessStarter& starter, std::string* data,
                 std::string* error) {
  const FileSourceConfig config = ReadFileSourceConfig(configuration);
  if (!config.app.empty()) RunProgram(config, starter);

  data->clear();
  UniqueFd file(::open(config.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    *error = FormatMessage(602, config.path.c_str());
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return true;
  // Bounded like the 32-bit size of the stored data.
  const size_t size = static_cast<size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
                              UINT32_MAX));
  try {
    data->resize(size);
  } catch (const std::bad_alloc&) {
    *error = Message(106);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(file.get(), data->data() + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      data->clear();
      return true;
    }
    if (got == 0) break;  // shrank meanwhile: only what is there
    done += static_cast<size_t>(got);
  }
  data->resize(done);
  return true;
}

void CleanupFileSource(std::string_view configuration) {
  const FileSourceConfig config = ReadFileSourceConfig(configuration);
  if (config.delete_file && !config.path.empty()) ::unlink(config.path.c_str());
}

std::string FileSourceDescription() { return Message(msg::kDescribeFile); }

std::string FileSourceSpecificDescription(std::string_view configuration) {
  std::string path;
  if (ReadText(configuration, "path", &path)) {
    return FormatMessage(msg::kFileSourceFile, path.c_str());
  }
  return FileSourceDescription();
}

FileDialogCheck CheckFileDialog(const FileDialogFields& fields) {
  using Outcome = FileDialogCheck::Outcome;
  FileDialogCheck check;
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
    if (!CanOpen(program)) {
      check.outcome = Outcome::kAsk;
      check.message = FormatMessage(msg::kAppNotFound, program.c_str());
    }
    // Stored as typed: the variables are expanded each time it runs.
    config.app = fields.app;
    config.wait = fields.wait;
  } else if (!CanOpen(config.path)) {
    check.outcome = Outcome::kAsk;
    check.message = Message(msg::kDataFileNotFound);
  }
  check.configuration = WriteFileSourceConfig(config);
  return check;
}

}  // namespace vlm
