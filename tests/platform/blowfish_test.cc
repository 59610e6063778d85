/*
 * Checks the Blowfish class against published test vectors and against OpenSSL's implementation,
 * both on a single 64-bit block held as two 32-bit halves and through the byte-level ECB calls.
 * FromHex and FromHex64 turn the vector text into key bytes and block numbers. LittleEndianBlock
 * and SwapHalves convert between a block number and the byte layouts the class and OpenSSL each
 * use. The last test pins down the key at its edges: bytes past the 72nd, and an empty key.
 */
#include "platform/blowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

// OpenSSL keeps its Blowfish for legacy use only; here it is the reference.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

namespace vlm {
namespace {

// Reads two hex digits per byte; a trailing odd digit is dropped because the loop needs i + 1
// inside the text, so "F0E" gives the single byte 0xF0.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Parses the whole text as one base-16 number; every block in the table has 16 digits, so it fits
// 64 bits with the left half in the top 32 bits.
std::uint64_t FromHex64(std::string_view hex) { return std::stoull(std::string(hex), nullptr, 16); }

// The published ECB vectors: key bytes, plain block, cipher block, the blocks
// written as big-endian 64-bit numbers (left half first).
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Both vector tests walk this whole table; a key may have any even number of hex digits, from the
// one-byte "F0" up to the 24-byte key at the end.
constexpr Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    // Key lengths that do not fill whole words, cycled over the P-array.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
    {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00", "FEDCBA9876543210", "03429E838CE2D14B"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(Blowfish, PublishedVectorsAtBlockLevel) {
  for (const Vector& v : kVectors) {
    const Blowfish cipher(FromHex(v.key));
    const std::uint64_t plain = FromHex64(v.plain);
    const std::uint64_t expected = FromHex64(v.cipher);
    // The block calls take the left half as the top 32 bits and the right half as the bottom 32,
    // and they work in place on both words.
    std::uint32_t left = static_cast<std::uint32_t>(plain >> 32);
    std::uint32_t right = static_cast<std::uint32_t>(plain);
    cipher.EncryptBlock(&left, &right);
    EXPECT_EQ((std::uint64_t{left} << 32) | right, expected) << v.key;
    // Decrypting the just-encrypted words must give back the plain block, so each vector also
    // checks the inverse.
    cipher.DecryptBlock(&left, &right);
    EXPECT_EQ((std::uint64_t{left} << 32) | right, plain) << v.key;
  }
}

// Our files hold each half as a little-endian word, so a vector's plain block
// is laid out in bytes with each half's bytes reversed.
std::string LittleEndianBlock(std::uint64_t block) {
  // Byte i of the first four is byte i of the left half counted from its low end, so a left half
  // of 0x01234567 is written 67 45 23 01, then the right half the same way.
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(block >> (32 + 8 * i));
    out[4 + i] = static_cast<char>(block >> (8 * i));
  }
  return out;
}

TEST(Blowfish, PublishedVectorsThroughLittleEndianBytes) {
  for (const Vector& v : kVectors) {
    const Blowfish cipher(FromHex(v.key));
    // One all-zero block and a four-byte tail make a 20-byte buffer: two whole blocks go through
    // ECB, and the last four bytes are expected to be untouched by both calls.
    std::string bytes = LittleEndianBlock(FromHex64(v.plain)) + LittleEndianBlock(0) + "tail";
    cipher.EncryptEcb(bytes.data(), bytes.size());
    // Only the first block is compared with the vector; the enciphered zero block is checked only
    // by the round trip at the end.
    EXPECT_EQ(bytes.substr(0, 8), LittleEndianBlock(FromHex64(v.cipher))) << v.key;
    EXPECT_EQ(bytes.substr(16), "tail") << "a part block is left alone";
    cipher.DecryptEcb(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, LittleEndianBlock(FromHex64(v.plain)) + LittleEndianBlock(0) + "tail");
  }
}

// Reverses each complete 4-byte group; a trailing group shorter than four bytes is left as it is,
// so 01 02 03 04 05 becomes 04 03 02 01 05.
std::string SwapHalves(std::string bytes) {
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::swap(bytes[at], bytes[at + 3]);
    std::swap(bytes[at + 1], bytes[at + 2]);
  }
  return bytes;
}

// OpenSSL packs each half big-endian; reversing the bytes of every 4-byte
// half maps one packing onto the other.
std::string OpenSslEcb(const std::string& key, const std::string& data, bool encrypt) {
  // A new schedule is built from the raw key bytes on each call, so the result depends only on the
  // key and the data.
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(key.data()));
  // The input is converted to OpenSSL's word layout before enciphering and back afterwards, so the
  // output compares byte for byte with EncryptEcb.
  const std::string in = SwapHalves(data);
  std::string out(in.size(), '\0');
  // Each step reads a full 8 bytes, so callers pass only whole blocks; the test below sizes its
  // data to between 8 and 48 bytes.
  for (size_t at = 0; at < in.size(); at += 8) {
    BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(in.data() + at),
                   reinterpret_cast<unsigned char*>(out.data() + at), &schedule,
                   encrypt ? BF_ENCRYPT : BF_DECRYPT);
  }
  return SwapHalves(out);
}

TEST(Blowfish, AgreesWithOpenSslOnRandomKeysAndData) {
  // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // The key sizes fall on both sides of 4-byte word boundaries and go up to 72 bytes.
  for (size_t key_size : {1, 2, 3, 4, 5, 7, 8, 13, 16, 24, 31, 45, 56, 71, 72}) {
    for (int round = 0; round < 4; ++round) {
      std::string key(key_size, '\0');
      for (char& c : key) c = static_cast<char>(random());
      // 1 + random() % 6 gives 1 to 6 blocks, so the data is 8 to 48 bytes long.
      std::string data(8 * (1 + random() % 6), '\0');
      for (char& c : data) c = static_cast<char>(random());

      const Blowfish cipher(key);
      std::string ours = data;
      cipher.EncryptEcb(ours.data(), ours.size());
      // ASSERT stops at the first disagreement. The next lines check that OpenSSL decrypts our
      // output and that we decrypt our own.
      ASSERT_EQ(ours, OpenSslEcb(key, data, true)) << "key size " << key_size;
      EXPECT_EQ(OpenSslEcb(key, ours, false), data);
      cipher.DecryptEcb(ours.data(), ours.size());
      EXPECT_EQ(ours, data);
    }
  }
}

TEST(Blowfish, KeyBytesPastThe72ndHaveNoEffect) {
  std::string key(72, '\0');
  // The index times 37 plus 1 is cut to a byte, so index 7 gives 260 and is stored as 4.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 37 + 1);
  const Blowfish base(key);
  // Keys that extend the 72-byte key by 1 byte and by 27 bytes must encipher the same block
  // exactly as the base key does.
  for (const std::string& longer : {key + "x", key + std::string(27, 'y')}) {
    std::uint32_t l1 = 1, r1 = 2, l2 = 1, r2 = 2;
    base.EncryptBlock(&l1, &r1);
    Blowfish(longer).EncryptBlock(&l2, &r2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
  }
  // An empty key text keys as zero key bytes rather than failing.
  std::uint32_t l1 = 0, r1 = 0, l2 = 0, r2 = 0;
  // The empty key must match eight zero bytes and also give the first table entry's cipher block
  // for a zero block.
  Blowfish("").EncryptBlock(&l1, &r1);
  Blowfish(std::string(8, '\0')).EncryptBlock(&l2, &r2);
  EXPECT_EQ((std::uint64_t{l1} << 32) | r1, 0x4EF997456198DD78u);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

}  // namespace
}  // namespace vlm

#pragma GCC diagnostic pop
