#pragma once
// An independent, textbook rendering of the own AES-128 variant, used as the tests' oracle:
// byte-wise SubBytes/ShiftRows/MixColumns on a 4x4 state, the S-box from logarithm tables.
#include <cstdint>
#include <vector>

namespace ref {

struct Aes128m {
  explicit Aes128m(const uint8_t key[16], int rounds);
  std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) const;
  std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& cipher) const;

  uint8_t roundKey[11][16];
  int rounds;
};

// Key bytes as the variant takes them from a password: 8 UTF-16 units, little-endian.
void KeyFromWide(const char16_t* text, uint8_t key[16]);

}  // namespace ref
