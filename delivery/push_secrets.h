// Secrets in exported notifications: the tokens, passwords and token-bearing
// addresses of the push senders (also as items of multiple delivery) are
// emptied on export, and a <secrets_removed> element beside them names what
// was removed, so that the file still imports and the import summary can say
// what to fill in. Other plug-ins' configurations pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

// The configuration of a slot of `key` without its secrets.
std::string WithoutSecrets(std::string_view key, std::string_view configuration);

// For the import summary: a line naming the secrets an exported configuration
// of `key` lost, or empty when it lost none.
std::string SecretsToFillIn(std::string_view key, std::string_view configuration);

}  // namespace vlm
