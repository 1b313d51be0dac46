/*
 * Enciphers and deciphers byte strings in 16-byte blocks, one independent of the next, with the
 * AES steps and a chosen number of rounds. The constructor expands the key once, and Encrypt and
 * Decrypt then walk the round keys in opposite directions. A last block shorter than 16 bytes goes
 * through substitution and key addition alone, so the output is as long as the input.
 */
#include "ReferenceAes128m.h"

#include <cstring>

namespace ref {
namespace {

struct Boxes {
  uint8_t s[256];
  uint8_t inv[256];
  Boxes() {
    // 3 generates the multiplicative group of GF(2^8); inverse(3^i) = 3^(255-i).
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = static_cast<uint8_t>(i);
      // Multiplies x by 3 as x ^ 2x, reducing when the top bit falls out.
      x = static_cast<uint8_t>(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
    }
    for (int v = 0; v < 256; ++v) {
      // Zero has no inverse and maps to itself. The modulo serves v = 1, whose logarithm 0 would
      // otherwise index exp[255], which is not filled.
      uint8_t b = v ? exp[(255 - log[v]) % 255] : 0;
      uint8_t out = 0x63;
      for (int bit = 0; bit < 8; ++bit) {
        int y = ((b >> bit) ^ (b >> ((bit + 4) % 8)) ^ (b >> ((bit + 5) % 8)) ^ (b >> ((bit + 6) % 8)) ^
                 (b >> ((bit + 7) % 8))) & 1;
        out ^= static_cast<uint8_t>(y << bit);
      }
      s[v] = out;
      inv[out] = static_cast<uint8_t>(v);
    }
  }
};
const Boxes& Box() {
  static const Boxes boxes;
  return boxes;
}

uint8_t Gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    bool hi = a & 0x80;
    a <<= 1;
    if (hi) a ^= 0x1B;
    b >>= 1;
  }
  return p;
}

using State = uint8_t[4][4];  // [row][column]

// The state fills column by column: byte 5 goes to row 1, column 1.
void Load(State st, const uint8_t* in) {
  for (int i = 0; i < 16; ++i) st[i % 4][i / 4] = in[i];
}
void Save(const State st, uint8_t* out) {
  for (int i = 0; i < 16; ++i) out[i] = st[i % 4][i / 4];
}
void AddKey(State st, const uint8_t* k) {
  for (int i = 0; i < 16; ++i) st[i % 4][i / 4] ^= k[i];
}
void Sub(State st, const uint8_t* box) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) st[r][c] = box[st[r][c]];
}
// Row r turns left by r places, or right by r for the inverse.
void Shift(State st, bool inverse) {
  for (int r = 1; r < 4; ++r) {
    uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[c] = st[r][inverse ? (c + 4 - r) % 4 : (c + r) % 4];
    std::memcpy(st[r], row, 4);
  }
}
void Mix(State st, const uint8_t m[4]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t col[4];
    for (int r = 0; r < 4; ++r) col[r] = st[r][c];
    for (int r = 0; r < 4; ++r) {
      // Only the matrix's first row is stored; row r is that row turned right by r. For kMix, row
      // 1 is 1, 2, 3, 1.
      st[r][c] = Gmul(col[0], m[(4 - r) % 4]) ^ Gmul(col[1], m[(5 - r) % 4]) ^ Gmul(col[2], m[(6 - r) % 4]) ^
                 Gmul(col[3], m[(7 - r) % 4]);
    }
  }
}
const uint8_t kMix[4] = {2, 3, 1, 1};
const uint8_t kInvMix[4] = {14, 11, 13, 9};

}  // namespace

// Expands all 11 round keys whatever r is, so r may be at most 10.
Aes128m::Aes128m(const uint8_t key[16], int r) : rounds(r) {
  uint8_t w[176];
  std::memcpy(w, key, 16);
  uint8_t rcon = 1;
  for (int i = 16; i < 176; i += 4) {
    uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
    if (i % 16 == 0) {
      uint8_t first = t[0];
      t[0] = Box().s[t[1]] ^ rcon;
      t[1] = Box().s[t[2]];
      t[2] = Box().s[t[3]];
      t[3] = Box().s[first];
      rcon = Gmul(rcon, 2);
    }
    for (int j = 0; j < 4; ++j) w[i + j] = w[i - 16 + j] ^ t[j];
  }
  std::memcpy(roundKey, w, sizeof roundKey);
}

std::vector<uint8_t> Aes128m::Encrypt(const std::vector<uint8_t>& plain) const {
  std::vector<uint8_t> out(plain.size());
  for (size_t pos = 0; pos < plain.size(); pos += 16) {
    size_t n = plain.size() - pos < 16 ? plain.size() - pos : 16;
    uint8_t block[16] = {};
    std::memcpy(block, plain.data() + pos, n);
    State st;
    Load(st, block);
    AddKey(st, roundKey[0]);
    for (int r = 1; r <= rounds; ++r) {
      Sub(st, Box().s);
      // A short block must skip both steps that move or mix bytes between positions, since the
      // bytes beyond n are not kept and could not be recovered.
      if (n == 16) Shift(st, false);
      if (n == 16 && r < rounds) Mix(st, kMix);
      AddKey(st, roundKey[r]);
    }
    Save(st, block);
    std::memcpy(out.data() + pos, block, n);
  }
  return out;
}

std::vector<uint8_t> Aes128m::Decrypt(const std::vector<uint8_t>& cipher) const {
  std::vector<uint8_t> out(cipher.size());
  for (size_t pos = 0; pos < cipher.size(); pos += 16) {
    size_t n = cipher.size() - pos < 16 ? cipher.size() - pos : 16;
    uint8_t block[16] = {};
    std::memcpy(block, cipher.data() + pos, n);
    State st;
    Load(st, block);
    AddKey(st, roundKey[rounds]);
    for (int r = rounds - 1; r >= 0; --r) {
      if (n == 16) Shift(st, true);
      Sub(st, Box().inv);
      AddKey(st, roundKey[r]);
      if (n == 16 && r > 0) Mix(st, kInvMix);
    }
    Save(st, block);
    std::memcpy(out.data() + pos, block, n);
  }
  return out;
}

// Stops at the terminator or after 8 units and leaves the rest zero: "AB" gives 41 00 42 00 and
// twelve zeros.
void KeyFromWide(const char16_t* text, uint8_t key[16]) {
  std::memset(key, 0, 16);
  for (int i = 0; i < 8 && text[i]; ++i) {
    key[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    key[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

}  // namespace ref
