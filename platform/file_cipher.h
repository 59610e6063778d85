// The cipher of the program's own files (alert, status, delivery.sys) and of
// imported notifications: Blowfish in ECB over 8-byte blocks, the last block
// padded with zero bytes, the deciphered text ending at its first zero byte.
#pragma once

#include <string>
#include <string_view>

#include "platform/blowfish.h"
#include "platform/registry.h"

namespace vlm {

// Pads `plain` with zero bytes to a multiple of 8 and enciphers it; the
// result has the padded length.
std::string Encipher(const Blowfish& cipher, std::string_view plain);
// Deciphers `bytes`, a started last block counting as a whole one (padded
// with zeros); the text ends at its first zero byte.
std::string Decipher(const Blowfish& cipher, std::string_view bytes);

// Keys the file context from the per-installation identifier, so that files
// written by one installation are read only by it. Called once at start-up
// before any notification is read (and by tests); the contexts are read from
// any thread afterwards. Until it is called the file context is keyed as for
// an empty identifier.
void KeyCipherContexts(std::string_view installation_id);
// For the program's own files.
const Blowfish& FileContext();
// For notifications imported from a file or downloaded; keyed with a fixed
// key text shared by every installation.
const Blowfish& ImportContext();

// Reads `installId` of kVelmorantKey\settings; when missing or empty, makes a
// new id and writes it back. When that write fails, returns false with the
// reason and `*id` holds the new, unsaved id.
bool EnsureInstallationId(Registry& registry, std::string* id, std::string* error);

}  // namespace vlm
