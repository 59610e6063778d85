// The Blowfish block cipher as published: 16 rounds, the initial P-array and
// S-boxes from the hexadecimal digits of pi, the standard key schedule.
// Byte-level ECB uses this program's word packing: each 8-byte block is two
// 32-bit little-endian words, the first the left half, the second the right.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vlm {

class Blowfish {
 public:
  // Keys with the key text's bytes, packed four at a time into big-endian
  // words and cycled over the 18 P words; bytes past the 72nd have no effect.
  // An empty key text keys as all-zero key bytes.
  explicit Blowfish(std::string_view key);

  void EncryptBlock(std::uint32_t* left, std::uint32_t* right) const;
  void DecryptBlock(std::uint32_t* left, std::uint32_t* right) const;

  // Electronic codebook over whole 8-byte blocks, in place; a trailing part
  // block (size not a multiple of 8) is left untouched.
  void EncryptEcb(char* data, std::size_t size) const;
  void DecryptEcb(char* data, std::size_t size) const;

 private:
  std::uint32_t F(std::uint32_t x) const;

  std::array<std::uint32_t, 18> p_;
  std::array<std::array<std::uint32_t, 256>, 4> s_;
};

}  // namespace vlm
