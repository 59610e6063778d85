#include "platform/file_cipher.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/uuid.h"

namespace vlm {
namespace {

constexpr std::string_view kImportKey = "B58AC302-E19F-73a6-205C7";
constexpr size_t kMaxKeyText = 99;

// The file key text is a fixed prefix plus the installation id (a 36-character
// id gives 45 characters, well inside the 72 bytes the key schedule uses),
// cut to the 99 characters a key text may have.
std::string FileKeyText(std::string_view installation_id) {
  std::string text = "vlm-file-";
  text += installation_id;
  if (text.size() > kMaxKeyText) text.resize(kMaxKeyText);
  return text;
}

// Re-keying publishes a new context rather than changing the one in use, and
// every context keyed stays alive, so a reader holding a reference is never
// left with a freed or half-keyed one. Re-keying is rare (start-up, tests).
struct FileContexts {
  std::mutex mutex;
  std::deque<Blowfish> keyed;
  std::atomic<const Blowfish*> current{nullptr};

  FileContexts() { current.store(&keyed.emplace_back(FileKeyText(""))); }
};

FileContexts& Contexts() {
  static FileContexts contexts;
  return contexts;
}

size_t Padded(size_t size) { return (size + 7) / 8 * 8; }

}  // namespace

std::string Encipher(const Blowfish& cipher, std::string_view plain) {
  std::string out(plain);
  out.resize(Padded(out.size()), '\0');
  cipher.EncryptEcb(out.data(), out.size());
  return out;
}

std::string Decipher(const Blowfish& cipher, std::string_view bytes) {
  std::string out(bytes);
  out.resize(Padded(out.size()), '\0');
  cipher.DecryptEcb(out.data(), out.size());
  const size_t end = out.find('\0');
  if (end != std::string::npos) out.resize(end);
  return out;
}

void KeyCipherContexts(std::string_view installation_id) {
  FileContexts& contexts = Contexts();
  std::lock_guard<std::mutex> lock(contexts.mutex);
  contexts.current.store(&contexts.keyed.emplace_back(FileKeyText(installation_id)));
  ImportContext();  // key it now rather than on the first import
}

const Blowfish& FileContext() { return *Contexts().current.load(); }

const Blowfish& ImportContext() {
  static const Blowfish context(kImportKey);
  return context;
}

bool EnsureInstallationId(Registry& registry, std::string* id, std::string* error) {
  const std::string key = std::string(kVelmorantKey) + "\\settings";
  std::string value;
  if (registry.GetValue(key, "installId", &value) && !value.empty()) {
    *id = value;
    return true;
  }
  *id = NewId();
  return registry.SetValue(key, "installId", *id, error);
}

}  // namespace vlm
