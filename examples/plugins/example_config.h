// Reading a configuration string, as Velmorant's own plug-ins write it:
// "<key>value</key>" elements with "<" inside a value written as "<>".
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/plugin_abi.h"

namespace example {

// The value of `key`; false when the element is missing.
inline bool ReadConfig(const char* configuration, const std::string& key, std::string* value) {
  const std::string text = configuration != nullptr ? configuration : "";
  const std::string open = "<" + key + ">";
  const std::string close = "</" + key + ">";
  const size_t begin = text.find(open);
  if (begin == std::string::npos) return false;
  const size_t end = text.find(close, begin + open.size());
  if (end == std::string::npos) return false;
  value->clear();
  for (size_t i = begin + open.size(); i < end; ++i) {
    *value += text[i];
    if (text[i] == '<' && i + 1 < end && text[i + 1] == '>') ++i;
  }
  return true;
}

// Returned when memory runs out; DeleteStr must leave it alone.
inline char kOutOfMemory[] = "Out of memory";

// A malloc'ed, NUL-terminated copy for the host; null when memory runs out.
inline char* NewText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// An error text for the host; never null, since null would mean success.
inline char* NewError(const std::string& text) {
  char* copy = NewText(text);
  return copy != nullptr ? copy : kOutOfMemory;
}

}  // namespace example
