// New identities: random (version 4) UUIDs in their standard lower-case text
// form, 36 characters, hyphenated, no braces.
#pragma once

#include <string>

namespace vlm {

std::string NewId();

}  // namespace vlm
