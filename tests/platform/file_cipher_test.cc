/*
 * Tests the file encryption helpers: Encipher and Decipher around a Blowfish context, the
 * process-wide FileContext and ImportContext, re-keying through KeyCipherContexts, and
 * EnsureInstallationId over a Registry. Because the contexts are shared by the whole process,
 * every test depends on the fixture resetting them. The tests pin down zero padding, the zero byte
 * that ends the text, a last block cut short, per-installation keys and the fixed import key.
 */
#include "platform/file_cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "test_support.h"

namespace vlm {
namespace {

// Tests re-key the process-wide contexts; put back the start-up state.
class FileCipher : public ::testing::Test {
 protected:
  void TearDown() override { KeyCipherContexts(""); }
};

TEST_F(FileCipher, RoundTripPadsToWholeBlocksWithZeros) {
  for (const Blowfish* cipher : {&FileContext(), &ImportContext()}) {
    // Sizes 0 to 17 cross two block boundaries; 9 bytes encipher to 16, the same as the plain text
    // with 7 zero bytes appended.
    for (size_t size = 0; size <= 17; ++size) {
      std::string plain;
      for (size_t i = 0; i < size; ++i) plain += static_cast<char>('A' + i);
      const std::string bytes = Encipher(*cipher, plain);
      EXPECT_EQ(bytes.size(), (size + 7) / 8 * 8) << size;
      EXPECT_EQ(bytes, Encipher(*cipher, plain + std::string(bytes.size() - size, '\0')));
      EXPECT_EQ(Decipher(*cipher, bytes), plain) << size;
    }
  }
}

TEST_F(FileCipher, TextEndsAtFirstZeroByte) {
  // The explicit length 20 keeps the bytes after the zero byte in the string, so they really are
  // enciphered.
  const std::string plain("<a>1</a>\0hidden tail", 20);
  EXPECT_EQ(Decipher(FileContext(), Encipher(FileContext(), plain)), "<a>1</a>");
}

TEST_F(FileCipher, StartedLastBlockIsDecipheredAsZeroPadded) {
  const Blowfish& cipher = FileContext();
  // Find a cipher block ending in four zero bytes whose plain text holds no
  // zero byte, then cut those zeros off the file.
  std::string tail;
  // Tries cipher blocks whose last four bytes are zero, with seed 1, 2 and so on in the first
  // four, until one deciphers to plain bytes that hold no zero byte.
  for (std::uint32_t seed = 1;; ++seed) {
    std::string block(8, '\0');
    for (int i = 0; i < 4; ++i) block[i] = static_cast<char>(seed >> (8 * i));
    std::string plain = block;
    cipher.DecryptEcb(plain.data(), plain.size());
    if (plain.find('\0') == std::string::npos) {
      tail = block.substr(0, 4);
      const std::string head = Encipher(cipher, "12345678");
      // Only four bytes of that block are appended; Decipher must treat the missing four as zeros
      // and give back all eight plain bytes after the first block's eight.
      EXPECT_EQ(Decipher(cipher, head + tail), "12345678" + plain);
      break;
    }
  }
  ASSERT_EQ(tail.size(), 4u);
}

TEST_F(FileCipher, EachInstallationHasItsOwnFileKey) {
  const std::string plain = "<alertinfo>x</alertinfo>";
  const Blowfish& before = FileContext();
  const std::string as_default = Encipher(before, plain);

  // Two ids that differ only in the last digit must give different cipher text, and both must
  // differ from the start-up key's.
  KeyCipherContexts("0f8c1d2e-aaaa-4bbb-8ccc-000000000001");
  const std::string first = Encipher(FileContext(), plain);
  KeyCipherContexts("0f8c1d2e-aaaa-4bbb-8ccc-000000000002");
  const std::string second = Encipher(FileContext(), plain);
  EXPECT_NE(first, second);
  EXPECT_NE(first, as_default);
  EXPECT_NE(Decipher(FileContext(), first), plain);
  // A context taken before re-keying stays whole and usable.
  EXPECT_EQ(Encipher(before, plain), as_default);

  // Keying with the first id again gives back a context that deciphers first.
  KeyCipherContexts("0f8c1d2e-aaaa-4bbb-8ccc-000000000001");
  EXPECT_EQ(Decipher(FileContext(), first), plain);
}

TEST_F(FileCipher, ImportContextUsesTheFixedKeyAsItIs) {
  const std::string plain = "<alert>imported</alert>";
  const std::string bytes = Encipher(ImportContext(), plain);
  // The import context must match a Blowfish built straight from this fixed text, and re-keying
  // the file context must leave it unchanged.
  EXPECT_EQ(bytes, Encipher(Blowfish("B58AC302-E19F-73a6-205C7"), plain));
  EXPECT_NE(bytes, Encipher(FileContext(), plain));
  KeyCipherContexts("some-installation");
  EXPECT_EQ(Decipher(ImportContext(), bytes), plain);
}

TEST_F(FileCipher, InstallationIdIsMadeOnceAndKept) {
  test::TempDir dir;
  const std::string path = dir.File("config/registry.ini");
  const std::string key = std::string(kVelmorantKey) + "\\settings";
  std::string first, error;
  {
    Registry registry(path);
    ASSERT_TRUE(EnsureInstallationId(registry, &first, &error)) << error;
    // 36 characters, the same length as the ids used above.
    EXPECT_EQ(first.size(), 36u);
    std::string stored;
    ASSERT_TRUE(registry.GetValue(key, "installId", &stored));
    EXPECT_EQ(stored, first);
  }
  Registry again(path);
  std::string second;
  // A new Registry on the same file gives back the first id, so the id was stored in the file and
  // not only in memory.
  ASSERT_TRUE(EnsureInstallationId(again, &second, &error)) << error;
  EXPECT_EQ(second, first);

  // An emptied value counts as missing.
  ASSERT_TRUE(again.SetValue(key, "installId", "", &error)) << error;
  ASSERT_TRUE(EnsureInstallationId(again, &second, &error)) << error;
  EXPECT_EQ(second.size(), 36u);
  EXPECT_NE(second, first);
  std::string stored;
  ASSERT_TRUE(again.GetValue(key, "installId", &stored));
  EXPECT_EQ(stored, second);
}

}  // namespace
}  // namespace vlm
