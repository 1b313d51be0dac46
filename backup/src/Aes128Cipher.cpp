// AES-128M: key setting, the portable table code, the short-tail form and the choice between
// the processor's AES instructions and the portable code.
#include "backup/Aes128Cipher.h"

#include <array>
#include <cstring>

#include "Aes128Kernels.h"

namespace aes128m {
namespace {

// Doubles a field element. The cast drops bit 8, so a set top bit is made good by 0x1B: 0x40 gives
// 0x80, and 0x80 gives 0x1B.
constexpr uint8_t XTime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication without carries: a is doubled once for each bit of b and added by
// XOR where that bit is set. Mul(0x80, 3) is 0x80 ^ 0x1B = 0x9B.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t result = 0;
  while (b) {
    if (b & 1) result ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return result;
}

constexpr uint8_t Rotl8(uint8_t b, int n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }

// The FIPS-197 S-box: multiplicative inverse in GF(2^8) followed by the affine map.
constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    uint8_t inverse = 0;
    if (x != 0) {
      uint8_t p = 1;  // x^254 is the inverse of x
      uint8_t base = static_cast<uint8_t>(x);
      // 254 is binary 11111110, so base is squared at each step and every power from x^2 to x^128
      // goes into p; their exponents add up to 254. Zero has no inverse and skips this, which
      // makes box[0] 0x63.
      for (int e = 254; e; e >>= 1) {
        if (e & 1) p = Mul(p, base);
        base = Mul(base, base);
      }
      inverse = p;
    }
    box[x] = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                  Rotl8(inverse, 4) ^ 0x63);
  }
  return box;
}

// Works only because the S-box is a permutation: each of the 256 values occurs once, so every
// entry of the inverse gets written.
constexpr std::array<uint8_t, 256> MakeInverse(const std::array<uint8_t, 256>& box) {
  std::array<uint8_t, 256> inverse{};
  for (int x = 0; x < 256; ++x) inverse[box[x]] = static_cast<uint8_t>(x);
  return inverse;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();
constexpr std::array<uint8_t, 256> kInvSBox = MakeInverse(kSBox);
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | (uint32_t(b1) << 8) | (uint32_t(b2) << 16) | (uint32_t(b3) << 24);
}
// n must be 1 to 31. A count of 0 would shift by 32, which is undefined, so MakeTables handles k =
// 0 apart.
constexpr uint32_t Rotl32(uint32_t w, int n) { return (w << n) | (w >> (32 - n)); }

// Column tables: a state column is a little-endian word (row 0 in the low byte).
// Te[k][x] is SubBytes then MixColumns of byte x in row k; Td likewise for the inverse.
struct Tables {
  uint32_t te[4][256];
  uint32_t td[4][256];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kSBox[x];
    // The column that a byte in row 0 contributes. For x = 0, s is 0x63, doubled 0xC6 and tripled
    // 0xA5, so the word is 0xA56363C6. The other rows use the same word rotated by one byte per
    // row.
    uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
    uint8_t si = kInvSBox[x];
    uint32_t d = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
    for (int k = 0; k < 4; ++k) {
      t.te[k][x] = k ? Rotl32(e, 8 * k) : e;
      t.td[k][x] = k ? Rotl32(d, 8 * k) : d;
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// Assembles the word byte by byte, so the pointer needs no alignment and the result does not
// depend on the machine's byte order.
inline uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }
inline void Store(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}
inline uint8_t B(uint32_t w, int k) { return static_cast<uint8_t>(w >> (8 * k)); }

// in and out must not overlap, because each output byte needs all four input bytes of its column.
void InvMixColumns(const uint8_t in[16], uint8_t out[16]) {
  for (int c = 0; c < 4; ++c) {
    const uint8_t* a = in + 4 * c;
    out[4 * c + 0] = Mul(a[0], 14) ^ Mul(a[1], 11) ^ Mul(a[2], 13) ^ Mul(a[3], 9);
    out[4 * c + 1] = Mul(a[0], 9) ^ Mul(a[1], 14) ^ Mul(a[2], 11) ^ Mul(a[3], 13);
    out[4 * c + 2] = Mul(a[0], 13) ^ Mul(a[1], 9) ^ Mul(a[2], 14) ^ Mul(a[3], 11);
    out[4 * c + 3] = Mul(a[0], 11) ^ Mul(a[1], 13) ^ Mul(a[2], 9) ^ Mul(a[3], 14);
  }
}

}  // namespace

void EncryptBlocksPortable(const RoundKeys& keys, uint32_t rounds, const uint8_t* in, uint8_t* out,
                           size_t blocks) {
  const auto& te = kTables.te;
  for (size_t n = 0; n < blocks; ++n, in += 16, out += 16) {
    uint32_t s[4], t[4];
    // The whole block is in s before anything is stored, so in and out may be the same buffer; the
    // cipher service enciphers in place.
    for (int c = 0; c < 4; ++c) s[c] = Load(in + 4 * c) ^ Load(keys[0] + 4 * c);
    for (uint32_t r = 1; r < rounds; ++r) {
      for (int c = 0; c < 4; ++c) {
        // ShiftRows is done by the choice of column: row k comes from column c + k, wrapped by &
        // 3. For c = 3, row 1 comes from column 0. The results go to t because later columns still
        // need the old s.
        t[c] = te[0][B(s[c], 0)] ^ te[1][B(s[(c + 1) & 3], 1)] ^ te[2][B(s[(c + 2) & 3], 2)] ^
               te[3][B(s[(c + 3) & 3], 3)] ^ Load(keys[r] + 4 * c);
      }
      std::memcpy(s, t, sizeof s);
    }
    // The last round has no MixColumns, so it takes plain S-box bytes instead of the te tables.
    for (int c = 0; c < 4; ++c) {
      uint32_t w = Word(kSBox[B(s[c], 0)], kSBox[B(s[(c + 1) & 3], 1)], kSBox[B(s[(c + 2) & 3], 2)],
                        kSBox[B(s[(c + 3) & 3], 3)]);
      Store(out + 4 * c, w ^ Load(keys[rounds] + 4 * c));
    }
  }
}

void DecryptBlocksPortable(const RoundKeys& keys, const RoundKeys& decryptKeys, uint32_t rounds,
                           const uint8_t* in, uint8_t* out, size_t blocks) {
  const auto& td = kTables.td;
  for (size_t n = 0; n < blocks; ++n, in += 16, out += 16) {
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = Load(in + 4 * c) ^ Load(keys[rounds] + 4 * c);
    // rounds must be at least 1, since rounds - 1 is unsigned and would wrap for 0. With one round
    // the loop is skipped and only the final step runs.
    for (uint32_t r = rounds - 1; r >= 1; --r) {
      for (int c = 0; c < 4; ++c) {
        // Undoes ShiftRows: row k comes from column c - k, written as c + 4 - k. The td tables
        // apply InvMixColumns before the key is added, so the key must have passed through
        // InvMixColumns too, hence decryptKeys.
        t[c] = td[0][B(s[c], 0)] ^ td[1][B(s[(c + 3) & 3], 1)] ^ td[2][B(s[(c + 2) & 3], 2)] ^
               td[3][B(s[(c + 1) & 3], 3)] ^ Load(decryptKeys[r] + 4 * c);
      }
      std::memcpy(s, t, sizeof s);
    }
    for (int c = 0; c < 4; ++c) {
      uint32_t w = Word(kInvSBox[B(s[c], 0)], kInvSBox[B(s[(c + 3) & 3], 1)], kInvSBox[B(s[(c + 2) & 3], 2)],
                        kInvSBox[B(s[(c + 1) & 3], 3)]);
      Store(out + 4 * c, w ^ Load(keys[0] + 4 * c));
    }
  }
}

// Exposed to the cipher for key setting and the short tail.
const std::array<uint8_t, 256>& SBox() { return kSBox; }
const std::array<uint8_t, 256>& InvSBox() { return kInvSBox; }
void InvMix(const uint8_t in[16], uint8_t out[16]) { InvMixColumns(in, out); }
uint8_t Rcon(int i) { return kRcon[i]; }

}  // namespace aes128m

using aes128m::InvSBox;
using aes128m::SBox;

// Takes at most 8 characters, low byte first, and leaves the rest of the key zero: u'A' becomes
// the bytes 0x41, 0x00. A null text gives the all-zero key.
void Aes128Cipher::SetKey(const char16_t* text) {
  uint8_t key[16] = {};
  for (size_t i = 0; text && i < 8 && text[i] != 0; ++i) {
    key[2 * i] = static_cast<uint8_t>(text[i]);
    key[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  SetKeyBytes(key);
}

void Aes128Cipher::SetKey(const char* text) {
  uint8_t key[16] = {};
  for (size_t i = 0; text && i < 16 && text[i] != 0; ++i) key[i] = static_cast<uint8_t>(text[i]);
  SetKeyBytes(key);
}

void Aes128Cipher::SetKeyBytes(const uint8_t key[16]) {
  // The engine choice is the one setting that outlives a new key. The round count returns to
  // kMaxRounds, so SetRounds has to follow SetKey, not precede it.
  Aes128Engine engine = m_engine;
  *this = Aes128Cipher();
  m_engine = engine;
  std::memcpy(m_name, "Pyrel AES128", sizeof "Pyrel AES128");
  m_rounds = kMaxRounds;

  const auto& sbox = SBox();
  for (int i = 0; i < 4; ++i) {
    // Schedule words hold their first key byte at the top, unlike the little-endian columns of the
    // table code. The loop that fills m_roundKeys turns them back into plain byte order.
    m_schedule[i] = (uint32_t(key[4 * i]) << 24) | (uint32_t(key[4 * i + 1]) << 16) |
                    (uint32_t(key[4 * i + 2]) << 8) | uint32_t(key[4 * i + 3]);
  }
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = m_schedule[i - 1];
    if (i % 4 == 0) {
      temp = (temp << 8) | (temp >> 24);  // RotWord
      temp = (uint32_t(sbox[temp >> 24]) << 24) | (uint32_t(sbox[(temp >> 16) & 0xFF]) << 16) |
             (uint32_t(sbox[(temp >> 8) & 0xFF]) << 8) | uint32_t(sbox[temp & 0xFF]);  // SubWord
      temp ^= uint32_t(aes128m::Rcon(i / 4 - 1)) << 24;
    }
    m_schedule[i] = m_schedule[i - 4] ^ temp;
  }
  for (int r = 0; r < 11; ++r) {
    for (int c = 0; c < 4; ++c) {
      uint32_t w = m_schedule[4 * r + c];
      for (int row = 0; row < 4; ++row) m_roundKeys[r][4 * c + row] = static_cast<uint8_t>(w >> (24 - 8 * row));
    }
  }
  // Only the middle rounds use transformed keys; the first and last steps of deciphering read
  // m_roundKeys, so entries 0 and 10 are not filled.
  for (int r = 1; r < 10; ++r) aes128m::InvMix(m_roundKeys[r], m_decryptKeys[r]);
}

// The schedule is always expanded in full, so the count can change without a new key: 5 rounds
// simply use round keys 0 to 5. A refused value leaves the old count in place.
bool Aes128Cipher::SetRounds(uint32_t rounds) {
  if (rounds < 1 || rounds > kMaxRounds) return false;
  m_rounds = rounds;
  return true;
}

bool Aes128Cipher::HasAesInstructions() {
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has;
}

// Any engine setting other than Portable still falls back to the table code when the processor
// lacks the instructions.
bool Aes128Cipher::UseInstructions() const {
  return m_engine != Aes128Engine::Portable && HasAesInstructions();
}

void Aes128Cipher::Encrypt(const void* source, void* destination, size_t length) const {
  if (length == 0) return;
  const uint32_t rounds = EffectiveRounds();
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  const size_t blocks = length / kBlockSize;
  if (UseInstructions()) {
    aes128m::EncryptBlocksNi(m_roundKeys, rounds, in, out, blocks);
  } else {
    aes128m::EncryptBlocksPortable(m_roundKeys, rounds, in, out, blocks);
  }
  // Short tail: SubBytes and AddRoundKey only, so each byte stays on its own position.
  const size_t done = blocks * kBlockSize;
  const auto& sbox = SBox();
  // At most 15 bytes remain, so i stays inside a 16-byte round key. A length of 20 gives one full
  // block and then 4 bytes under key positions 0 to 3; the output is as long as the input.
  for (size_t i = 0; i < length - done; ++i) {
    uint8_t b = in[done + i] ^ m_roundKeys[0][i];
    for (uint32_t r = 1; r <= rounds; ++r) b = sbox[b] ^ m_roundKeys[r][i];
    out[done + i] = b;
  }
}

void Aes128Cipher::Decrypt(const void* source, void* destination, size_t length) const {
  if (length == 0) return;
  const uint32_t rounds = EffectiveRounds();
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  const size_t blocks = length / kBlockSize;
  if (UseInstructions()) {
    aes128m::DecryptBlocksNi(m_roundKeys, m_decryptKeys, rounds, in, out, blocks);
  } else {
    aes128m::DecryptBlocksPortable(m_roundKeys, m_decryptKeys, rounds, in, out, blocks);
  }
  const size_t done = blocks * kBlockSize;
  const auto& inverse = InvSBox();
  for (size_t i = 0; i < length - done; ++i) {
    // Runs the tail steps of Encrypt backwards: take off the last key used, then undo the S-box
    // and remove the key before it, down to key 0. Both sides must use the same round count.
    uint8_t b = in[done + i] ^ m_roundKeys[rounds][i];
    for (uint32_t r = rounds; r >= 1; --r) b = inverse[b] ^ m_roundKeys[r - 1][i];
    out[done + i] = b;
  }
}
