#pragma once
// The system's own block cipher "AES-128M": the AES-128 rounds of FIPS-197 with four
// differences that enciphered discs depend on:
//  - the key is the first 16 bytes of the password text (8 UTF-16 units, little-endian, or
//    16 narrow bytes), zero-padded, never hashed;
//  - the cipher service runs it with 5 rounds (key setting sets 10, the service then sets 5);
//  - 16-byte blocks are enciphered independently (no chaining, no IV, no padding);
//  - a last block of k < 16 bytes is enciphered with SubBytes and AddRoundKey only, on its
//    zero-padded copy, and keeps its length.
// Data must therefore be deciphered on the same 16-byte grid as it was enciphered, with the
// short tail at the same place.
//
// Full blocks run on the processor's AES instructions when it has them, else on portable
// table code; both give the same bytes. A context is not locked: one user at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class Aes128Engine {
  Automatic,     // the processor's AES instructions when present, else portable code
  Portable,      // table code only
  Instructions,  // AES instructions (falls back to portable code when the processor lacks them)
};

class Aes128Cipher {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr uint32_t kMaxRounds = 10;

  Aes128Cipher() = default;  // all zero: no key, round count 0 (enciphers as 10 rounds)
  explicit Aes128Cipher(const char16_t* key) { SetKey(key); }
  explicit Aes128Cipher(const char* key) { SetKey(key); }

  // Key from zero-terminated text (null reads as ""): the first 8 UTF-16 units as 16
  // little-endian bytes, or the first 16 narrow bytes, zero-padded. Sets the round count to 10.
  void SetKey(const char16_t* text);
  void SetKey(const char* text);
  void SetKeyBytes(const uint8_t key[16]);

  // Rounds actually performed, 1 to 10; other values are refused (false, unchanged).
  bool SetRounds(uint32_t rounds);
  uint32_t Rounds() const { return m_rounds; }

  // Enciphers or deciphers length bytes; source and destination may be the same buffer
  // (other overlaps are not allowed).
  void Encrypt(const void* source, void* destination, size_t length) const;
  void Decrypt(const void* source, void* destination, size_t length) const;

  void SetEngine(Aes128Engine engine) { m_engine = engine; }
  static bool HasAesInstructions();

  const char* Name() const { return m_name; }
  const uint32_t* KeySchedule() const { return m_schedule; }  // 44 words, FIPS-197 order

 private:
  uint32_t EffectiveRounds() const { return m_rounds == 0 ? kMaxRounds : m_rounds; }
  bool UseInstructions() const;

  char m_name[16] = {};
  uint32_t m_schedule[44] = {};               // w[0..43], first key byte in the high bits
  alignas(16) uint8_t m_roundKeys[11][16] = {};  // the same keys in state byte order
  alignas(16) uint8_t m_decryptKeys[11][16] = {};  // InvMixColumns of round keys 1..9
  uint32_t m_rounds = 0;
  Aes128Engine m_engine = Aes128Engine::Automatic;
};
