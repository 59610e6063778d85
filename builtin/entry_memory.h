// Memory that built-in entry points hand to the host. The host copies it and
// gives it back through DeleteStr, as with any plug-in module.
#pragma once

#include <string_view>

namespace vlm::builtin {

// A NUL-terminated copy of `text` for an out text or buffer; null when
// memory runs out.
char* NewPluginText(std::string_view text);
// An error text to return. Never null, so that running out of memory cannot
// turn a failure into success.
char* NewPluginError(std::string_view text);

// The contract's arguments as views: a null text is empty, and data is
// exactly the `size` bytes the host counted (none when null or not positive).
std::string_view EntryText(const char* text);
std::string_view EntryData(const char* data, int size);

// The module's DeleteStr: releases what the two above returned.
int DeleteStr(char* pointer);
// Exported by the program's module for plug-in tools; returns 0.
int LoadInformation();

}  // namespace vlm::builtin
