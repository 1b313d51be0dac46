// The own AES-128 variant: FIPS-197 at 10 rounds, agreement with OpenSSL and with the
// independent reference on both the instruction and the portable path, 5-round round trips,
// the short tail, and keys from wide and narrow text.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "CipherFixtures.h"
#include "ReferenceAes128m.h"
#include "backup/Aes128Cipher.h"

namespace {

// Takes two digits at a time, so "0a1b" gives the bytes 0x0a and 0x1b. A single digit left at the
// end is dropped, and std::stoi throws on text that does not start with a hex digit.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

using fixture::RandomBytes;

// Padding is switched off so that the output is as long as the input, which makes a multiple of 16
// bytes a precondition: with a partial block EVP_EncryptFinal_ex fails. The buffer still has a
// spare block, and the resize cuts it to what was written.
std::vector<uint8_t> OpenSslEcb(const uint8_t key[16], const std::vector<uint8_t>& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(plain.size() + 16);
  int len = 0, fin = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

class Aes128CipherPaths : public testing::TestWithParam<Aes128Engine> {
 protected:
  // A skip in SetUp also keeps the test body from running, so the instruction path is not reached
  // on a processor that lacks it.
  void SetUp() override {
    if (GetParam() == Aes128Engine::Instructions && !Aes128Cipher::HasAesInstructions()) {
      GTEST_SKIP() << "no AES instructions on this processor";
    }
  }
  // The round count is set after the key, so that it is the one in force whatever count the key
  // setting leaves. A cipher built from a key text, for one, starts with ten.
  Aes128Cipher Cipher(const uint8_t key[16], uint32_t rounds) {
    Aes128Cipher c;
    c.SetEngine(GetParam());
    c.SetKeyBytes(key);
    EXPECT_TRUE(c.SetRounds(rounds));
    return c;
  }
  // Takes the data by value and enciphers the copy in place, with the same pointer as source and
  // destination. The caller's vector stays as it was and can serve again as the expected value.
  std::vector<uint8_t> Enc(const Aes128Cipher& c, std::vector<uint8_t> data) {
    c.Encrypt(data.data(), data.data(), data.size());
    return data;
  }
  std::vector<uint8_t> Dec(const Aes128Cipher& c, std::vector<uint8_t> data) {
    c.Decrypt(data.data(), data.data(), data.size());
    return data;
  }
};

TEST_P(Aes128CipherPaths, Fips197AppendixC1AtTenRounds) {
  auto key = Hex("000102030405060708090a0b0c0d0e0f");
  auto plain = Hex("00112233445566778899aabbccddeeff");
  auto expected = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  Aes128Cipher c = Cipher(key.data(), 10);
  EXPECT_EQ(Enc(c, plain), expected);
  EXPECT_EQ(Dec(c, expected), plain);
  // The last round key of this key is 13111d7f e3944a17 f307a78b 4d2b30c5.
  EXPECT_EQ(c.KeySchedule()[0], 0x00010203u);
  EXPECT_EQ(c.KeySchedule()[40], 0x13111d7fu);
  EXPECT_EQ(c.KeySchedule()[43], 0x4d2b30c5u);
}

TEST_P(Aes128CipherPaths, RandomBlocksAgreeWithOpenSslAtTenRounds) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    auto key = RandomBytes(16, seed);
    auto plain = RandomBytes(16 * 37, seed + 100);  // odd block count: batches and single blocks
    Aes128Cipher c = Cipher(key.data(), 10);
    auto expected = OpenSslEcb(key.data(), plain);
    EXPECT_EQ(Enc(c, plain), expected) << "seed " << seed;
    EXPECT_EQ(Dec(c, expected), plain) << "seed " << seed;
  }
}

// The 315 bytes are 19 whole blocks and a tail of 11, so each round count covers both the block
// code and the tail. Deciphering with the reference as well shows that the two can read each
// other's data.
TEST_P(Aes128CipherPaths, EveryRoundCountAgreesWithReference) {
  auto key = RandomBytes(16, 7);
  auto plain = RandomBytes(16 * 19 + 11, 8);
  for (int rounds = 1; rounds <= 10; ++rounds) {
    Aes128Cipher c = Cipher(key.data(), static_cast<uint32_t>(rounds));
    ref::Aes128m reference(key.data(), rounds);
    auto enciphered = Enc(c, plain);
    EXPECT_EQ(enciphered, reference.Encrypt(plain)) << rounds << " rounds";
    EXPECT_EQ(Dec(c, enciphered), plain) << rounds << " rounds";
    EXPECT_EQ(reference.Decrypt(enciphered), plain) << rounds << " rounds";
  }
}

TEST_P(Aes128CipherPaths, FiveRoundRoundTripsKeepTheLength) {
  auto key = RandomBytes(16, 3);
  Aes128Cipher c = Cipher(key.data(), 5);
  ref::Aes128m reference(key.data(), 5);
  // Covers no data, tails alone, the lengths on either side of one block, and 4097, which is 256
  // blocks and a one-byte tail.
  for (size_t length : {0, 1, 5, 15, 16, 17, 4096, 4097}) {
    auto plain = RandomBytes(length, static_cast<uint32_t>(length) + 1);
    auto enciphered = Enc(c, plain);
    ASSERT_EQ(enciphered.size(), length);
    EXPECT_EQ(enciphered, reference.Encrypt(plain)) << length;
    // Below one block the two may be equal without an error: an empty buffer always is, and a
    // single byte can encipher to itself.
    if (length >= 16) {
      EXPECT_NE(enciphered, plain);
    }
    EXPECT_EQ(Dec(c, enciphered), plain) << length;
  }
}

// The other tests work in place, so this one checks that separate buffers give the same bytes and
// that a tail of three bytes is carried across too.
TEST_P(Aes128CipherPaths, SeparateSourceAndDestination) {
  auto key = RandomBytes(16, 4);
  Aes128Cipher c = Cipher(key.data(), 5);
  auto plain = RandomBytes(16 * 9 + 3, 5);
  std::vector<uint8_t> out(plain.size()), back(plain.size());
  c.Encrypt(plain.data(), out.data(), plain.size());
  EXPECT_EQ(out, Enc(c, plain));
  c.Decrypt(out.data(), back.data(), out.size());
  EXPECT_EQ(back, plain);
}

// Two blocks of the same bytes under one key must match, since neither the position nor the
// preceding block enters into the result.
TEST_P(Aes128CipherPaths, EqualBlocksEncipherEqually) {
  auto key = RandomBytes(16, 9);
  Aes128Cipher c = Cipher(key.data(), 5);
  std::vector<uint8_t> plain(32, 0x5A);
  auto enciphered = Enc(c, plain);
  EXPECT_TRUE(std::equal(enciphered.begin(), enciphered.begin() + 16, enciphered.begin() + 16));
}

// Flips one bit at each tail position, 16 to 26, and expects only the byte at that position to
// change. The full block before the tail must not change either, so the tail borrows nothing from
// it and gives nothing back.
TEST_P(Aes128CipherPaths, ShortTailBytesAreIndependent) {
  auto key = RandomBytes(16, 10);
  Aes128Cipher c = Cipher(key.data(), 5);
  auto plain = RandomBytes(16 + 11, 11);
  auto base = Enc(c, plain);
  for (size_t pos = 16; pos < plain.size(); ++pos) {
    auto changed = plain;
    changed[pos] ^= 0x01;
    auto result = Enc(c, changed);
    for (size_t i = 0; i < plain.size(); ++i) {
      if (i == pos) {
        EXPECT_NE(result[i], base[i]) << pos;
      } else {
        EXPECT_EQ(result[i], base[i]) << "changing " << pos << " changed " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Aes128CipherPaths,
                         testing::Values(Aes128Engine::Portable, Aes128Engine::Instructions),
                         [](const auto& info) {
                           // The returned text becomes the last part of the test name, so a
                           // failure shows which engine it came from.
                           return info.param == Aes128Engine::Portable ? "Portable" : "Instructions";
                         });

TEST(Aes128Cipher, NewContextIsZeroAndRunsTenRounds) {
  Aes128Cipher c;
  EXPECT_EQ(c.Rounds(), 0u);
  uint8_t zero[16] = {};
  Aes128Cipher keyed;
  keyed.SetKeyBytes(zero);
  // A zero context has all-zero round keys, unlike the key setting of the zero key.
  std::vector<uint8_t> a(16, 1), b(16, 1);
  c.Encrypt(a.data(), a.data(), 16);
  ref::Aes128m zeroKeys(zero, 10);
  // The reference has already expanded its key, so its round keys are wiped afterwards. It then
  // runs ten rounds on zeros, which is what a cipher without a key does although Rounds() reports
  // 0.
  std::memset(zeroKeys.roundKey, 0, sizeof zeroKeys.roundKey);
  EXPECT_EQ(a, zeroKeys.Encrypt(b));
}

TEST(Aes128Cipher, KeySettingNamesTheContextAndSetsTenRounds) {
  Aes128Cipher c(u"password");
  EXPECT_STREQ(c.Name(), "Pyrel AES128");
  EXPECT_EQ(c.Rounds(), 10u);
  // Valid counts are 1 to 10. A refused value must leave the earlier count in place, as the last
  // check shows.
  EXPECT_FALSE(c.SetRounds(0));
  EXPECT_FALSE(c.SetRounds(11));
  EXPECT_EQ(c.Rounds(), 10u);
}

// The key is the first eight UTF-16 units, low byte first, filled up with zeros. U+20AC thus
// becomes ac 20, and the XYZ after the eighth unit has no effect.
TEST(Aes128Cipher, WideKeysTakeEightUnitsLittleEndian) {
  struct Case {
    const char16_t* text;
    const char* keyHex;
  } cases[] = {
      {u"", "00000000000000000000000000000000"},
      {u"abc", "61006200630000000000000000000000"},
      {u"abcdefgh", "61006200630064006500660067006800"},
      {u"abcdefghXYZ", "61006200630064006500660067006800"},
      {u"\u00e9\u20ac", "e900ac20000000000000000000000000"},
  };
  for (const auto& tc : cases) {
    Aes128Cipher c(tc.text);
    Aes128Cipher fromBytes;
    fromBytes.SetKeyBytes(Hex(tc.keyHex).data());
    // Compares the whole schedule, 44 words of 4 bytes, because the cipher is not asked for the
    // key itself.
    EXPECT_EQ(std::memcmp(c.KeySchedule(), fromBytes.KeySchedule(), 44 * 4), 0) << tc.keyHex;
    uint8_t refKey[16];
    ref::KeyFromWide(tc.text, refKey);
    EXPECT_EQ(std::vector<uint8_t>(refKey, refKey + 16), Hex(tc.keyHex));
  }
  // The cast picks the wide constructor, since a bare nullptr would fit the narrow one as well. A
  // null text must key the cipher just as an empty one does.
  Aes128Cipher nullKey(static_cast<const char16_t*>(nullptr));
  Aes128Cipher emptyKey(u"");
  EXPECT_EQ(std::memcmp(nullKey.KeySchedule(), emptyKey.KeySchedule(), 44 * 4), 0);
}

// Narrow text gives one key byte per character, so sixteen characters fill the key and TAIL is
// ignored. Empty text gives the key of sixteen zero bytes.
TEST(Aes128Cipher, NarrowKeysTakeSixteenBytes) {
  Aes128Cipher longText("0123456789abcdefTAIL");
  Aes128Cipher exact("0123456789abcdef");
  EXPECT_EQ(std::memcmp(longText.KeySchedule(), exact.KeySchedule(), 44 * 4), 0);
  Aes128Cipher empty("");
  uint8_t zero[16] = {};
  Aes128Cipher zeroKey;
  zeroKey.SetKeyBytes(zero);
  EXPECT_EQ(std::memcmp(empty.KeySchedule(), zeroKey.KeySchedule(), 44 * 4), 0);
}

}  // namespace
