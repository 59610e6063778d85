// A sender: appends each alert message, as one line, to the file its <path>
// element names; its Cleanup removes that file. It exports the generic
// names (Description, Send, ...), so its registration entry needs no more
// than Type, UniqueId and Path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "example_config.h"

namespace {

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, returns the text to use.
  return strerror_r(error, buffer, sizeof buffer);
}

// One write with O_APPEND, so that lines from concurrent calls never mix.
bool AppendLine(const std::string& path, std::string line, std::string* error) {
  line += '\n';
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "Cannot open " + path + ": " + ErrorText(errno);
    return false;
  }
  const ssize_t put = ::write(fd, line.data(), line.size());
  const int write_error = errno;
  ::close(fd);
  if (put != static_cast<ssize_t>(line.size())) {
    *error = "Cannot write " + path + ": " + (put < 0 ? ErrorText(write_error) : "short write");
    return false;
  }
  return true;
}

}  // namespace

VLM_PLUGIN_EXPORT int DeleteStr(char* pointer) {
  if (pointer != example::kOutOfMemory) std::free(pointer);
  return 0;
}

VLM_PLUGIN_EXPORT char* Description(char** text) {
  *text = example::NewText("Appends the alert to a file (example)");
  return nullptr;
}

VLM_PLUGIN_EXPORT char* SpecificDescription(const char* configuration, char** text) {
  std::string path;
  if (!example::ReadConfig(configuration, "path", &path)) {
    return example::NewError("No <path> is configured");
  }
  *text = example::NewText("Appends the alert to " + path);
  return nullptr;
}

VLM_PLUGIN_EXPORT char* Send(const char* configuration, const char* data, int size,
                             char** message) {
  std::string path, error;
  if (!example::ReadConfig(configuration, "path", &path)) {
    return example::NewError("No <path> is configured");
  }
  // The message is text: a formatter counts its terminating zero byte, and
  // nothing after a zero byte belongs to the text.
  const size_t length = size > 0 ? strnlen(data, static_cast<size_t>(size)) : 0;
  if (!AppendLine(path, std::string(data, length), &error)) return example::NewError(error);
  *message = example::NewText("Appended the alert to " + path);
  return nullptr;
}

VLM_PLUGIN_EXPORT int Cleanup(const char* configuration) {
  std::string path;
  if (!example::ReadConfig(configuration, "path", &path)) return 0;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : 1;
}
