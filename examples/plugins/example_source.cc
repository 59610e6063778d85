// An information source: gathers the text of its <text> element, or else the
// contents of the file its <path> element names. Its entry points carry
// their own names, so its registration entry names each one.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "example_config.h"

namespace {

constexpr size_t kFileLimit = 16 * 1024 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool ReadFile(const std::string& path, std::string* contents, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "Cannot open " + path;
    return false;
  }
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    contents->append(buffer, got);
    if (contents->size() > kFileLimit) {
      *error = path + " is larger than 16 MiB";
      return false;
    }
  }
  if (std::ferror(file.get())) {
    *error = "Cannot read " + path;
    return false;
  }
  return true;
}

}  // namespace

VLM_PLUGIN_EXPORT int DeleteStr(char* pointer) {
  if (pointer != example::kOutOfMemory) std::free(pointer);
  return 0;
}

VLM_PLUGIN_EXPORT char* DescriptionExampleSource(char** text) {
  *text = example::NewText("Gathers a fixed text or the contents of a file (example)");
  return nullptr;
}

VLM_PLUGIN_EXPORT char* SpecificDescriptionExampleSource(const char* configuration, char** text) {
  std::string value;
  if (example::ReadConfig(configuration, "text", &value)) {
    *text = example::NewText("Gathers the text \"" + value + "\"");
  } else if (example::ReadConfig(configuration, "path", &value)) {
    *text = example::NewText("Gathers the contents of " + value);
  } else {
    return example::NewError("Neither <text> nor <path> is configured");
  }
  return nullptr;
}

VLM_PLUGIN_EXPORT char* GetDataExampleSource(const char* configuration, char** data, int* size) {
  std::string contents, path, error;
  if (!example::ReadConfig(configuration, "text", &contents)) {
    if (!example::ReadConfig(configuration, "path", &path)) {
      return example::NewError("Neither <text> nor <path> is configured");
    }
    if (!ReadFile(path, &contents, &error)) return example::NewError(error);
  }
  if (contents.empty()) return nullptr;  // gathered nothing, successfully
  // The bytes as they are, without a counted zero byte (as a file source does).
  *data = example::NewText(contents);
  if (*data == nullptr) return example::NewError("Out of memory");
  *size = static_cast<int>(contents.size());
  return nullptr;
}
