// The CryptoAPI stand-in: provider names and algorithm lists, MD5, RC4 keys derived from the
// hash with one keystream across calls, and the refused block ciphers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Rc4Oracle.h"
#include "platform/CryptoApi.h"

using namespace plat::crypt;

namespace {

// Asks twice: the first call has no buffer and gives the size in bytes, terminator included; the
// second fills the name. A 39-character name needs 80 bytes, so 40 units are allocated and the
// last one is dropped. The empty string tells that the index has no provider.
std::u16string Name(DWORD index, DWORD* type) {
  DWORD bytes = 0;
  if (!CryptEnumProvidersW(index, nullptr, 0, type, nullptr, &bytes)) return u"";
  std::u16string name(bytes / 2, u'\0');
  EXPECT_TRUE(CryptEnumProvidersW(index, nullptr, 0, type, name.data(), &bytes));
  name.resize(bytes / 2 - 1);
  return name;
}

// Holds the handles of one test and gives them back at its end, the key before the provider that
// made it. A handle of zero means nothing was obtained and is passed over. A failed acquisition
// only records a test failure, so the test body still runs.
struct Session {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  explicit Session(const char16_t* name = u"Microsoft Enhanced Cryptographic Provider v1.0") {
    EXPECT_TRUE(CryptAcquireContextW(&provider, nullptr, name, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  }
  // Takes the path from password to key: the password bytes go into an MD5 hash and the key is
  // derived from that hash. The hash can go right afterwards, since the key works without it. The
  // tests derive once per session, as key holds a single handle.
  bool Derive(const std::string& password, ALG_ID algorithm, DWORD flags = CRYPT_CREATE_SALT) {
    if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) return false;
    if (!CryptHashData(hash, reinterpret_cast<const BYTE*>(password.data()), static_cast<DWORD>(password.size()), 0))
      return false;
    bool ok = CryptDeriveKey(provider, algorithm, hash, flags, &key);
    CryptDestroyHash(hash);
    hash = 0;
    return ok;
  }
  ~Session() {
    if (key) CryptDestroyKey(key);
    if (provider) CryptReleaseContext(provider, 0);
  }
};

TEST(CryptoApi, ProvidersAreTheWindowsRsaFullProviders) {
  DWORD type = 0;
  EXPECT_EQ(Name(0, &type), u"Microsoft Base Cryptographic Provider v1.0");
  EXPECT_EQ(type, PROV_RSA_FULL);
  EXPECT_EQ(Name(1, &type), u"Microsoft Enhanced Cryptographic Provider v1.0");
  EXPECT_EQ(Name(2, &type), u"Microsoft Strong Cryptographic Provider");
  DWORD bytes = 0;
  EXPECT_FALSE(CryptEnumProvidersW(3, nullptr, 0, &type, nullptr, &bytes));
  EXPECT_EQ(GetCryptError(), ERROR_NO_MORE_ITEMS);

  // Room for 4 units is too little: the call fails but still reports the needed size, here 43
  // units or 86 bytes.
  char16_t small[4];
  bytes = sizeof small;
  EXPECT_FALSE(CryptEnumProvidersW(0, nullptr, 0, &type, small, &bytes));
  EXPECT_EQ(GetCryptError(), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, (std::u16string(u"Microsoft Base Cryptographic Provider v1.0").size() + 1) * 2);

  // The default is the strong provider, which is not the first one enumerated.
  char16_t def[128];
  bytes = sizeof def;
  ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, 0, def, &bytes));
  EXPECT_EQ(std::u16string(def), u"Microsoft Strong Cryptographic Provider");
}

TEST(CryptoApi, AcquiringChecksNameAndType) {
  HCRYPTPROV p = 0;
  // The name must be complete: without its version part no provider is found. Case does not count,
  // but the provider reports its own spelling, as narrow text.
  EXPECT_FALSE(CryptAcquireContextW(&p, nullptr, u"Microsoft Enhanced Cryptographic Provider", PROV_RSA_FULL, 0));
  EXPECT_EQ(GetCryptError(), NTE_KEYSET_NOT_DEF);
  EXPECT_FALSE(CryptAcquireContextW(&p, nullptr, u"Microsoft Strong Cryptographic Provider", 24, 0));
  EXPECT_EQ(GetCryptError(), NTE_PROV_TYPE_NO_MATCH);
  ASSERT_TRUE(CryptAcquireContextW(&p, nullptr, u"microsoft strong cryptographic provider", PROV_RSA_FULL, 0));
  char name[64];
  DWORD length = sizeof name;
  ASSERT_TRUE(CryptGetProvParam(p, PP_NAME, reinterpret_cast<BYTE*>(name), &length, 0));
  EXPECT_STREQ(name, "Microsoft Strong Cryptographic Provider");
  EXPECT_TRUE(CryptReleaseContext(p, 0));
  // The first release ends the handle's validity, so a second one has to fail.
  EXPECT_FALSE(CryptReleaseContext(p, 0));
  ASSERT_TRUE(CryptAcquireContextW(&p, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(CryptReleaseContext(p, 0));
}

TEST(CryptoApi, AlgorithmListsEnumerateFromTheFirst) {
  struct Case {
    const char16_t* provider;
    std::vector<std::pair<std::string, DWORD>> ciphers;
  } cases[] = {
      {u"Microsoft Base Cryptographic Provider v1.0", {{"RC2", 40}, {"RC4", 40}, {"DES", 56}}},
      {u"Microsoft Enhanced Cryptographic Provider v1.0",
       {{"RC2", 128}, {"RC4", 128}, {"DES", 56}, {"3DES TWO KEY", 112}, {"3DES", 168}}},
  };
  for (const auto& tc : cases) {
    Session s(tc.provider);
    std::vector<std::pair<std::string, DWORD>> ciphers;
    bool sawMd5 = false;
    PROV_ENUMALGS entry;
    DWORD flags = CRYPT_FIRST;
    for (;;) {
      // The length is both input and output, so it is set anew for each entry. Any failure ends
      // the loop; the error checked after it separates the end of the list from other failures.
      DWORD length = sizeof entry;
      if (!CryptGetProvParam(s.provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &length, flags)) break;
      flags = 0;
      // Hashes come in the same enumeration, so only data ciphers are gathered for the ordered
      // comparison.
      if (GetAlgClass(entry.aiAlgid) == ALG_CLASS_DATA_ENCRYPT) ciphers.emplace_back(entry.szName, entry.dwBitLen);
      if (entry.aiAlgid == CALG_MD5) sawMd5 = true;
    }
    EXPECT_EQ(GetCryptError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(ciphers, tc.ciphers);
    EXPECT_TRUE(sawMd5);
  }
}

TEST(CryptoApi, Md5OfTheHashedData) {
  Session s;
  HCRYPTHASH h = 0;
  ASSERT_TRUE(CryptCreateHash(s.provider, CALG_MD5, 0, 0, &h));
  ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("a"), 1, 0));
  ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("bc"), 2, 0));
  BYTE value[16];
  DWORD length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(std::vector<uint8_t>(value, value + 16), oracle::Md5("abc"));
  // Reading the value closes the hash, so it takes no more data.
  EXPECT_FALSE(CryptHashData(h, reinterpret_cast<const BYTE*>("x"), 1, 0));
  EXPECT_TRUE(CryptDestroyHash(h));
  EXPECT_FALSE(CryptCreateHash(s.provider, CALG_SHA1, 0, 0, &h));
  EXPECT_EQ(GetCryptError(), NTE_BAD_ALGID);
}

TEST(CryptoApi, Rc4KeystreamRunsAcrossCallsUntilFinal) {
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  const auto expected = oracle::Rc4Md5("secret-pass", plain);

  Session s;
  ASSERT_TRUE(s.Derive("secret-pass", CALG_RC4));
  DWORD value = 0, length = sizeof value;
  ASSERT_TRUE(CryptGetKeyParam(s.key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(value, 0u);
  ASSERT_TRUE(CryptGetKeyParam(s.key, KP_KEYLEN, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(value, 128u);

  auto data = plain;
  // 333 is no multiple of 8, so a keystream that restarted or moved in whole blocks would spoil
  // the remaining 667 bytes.
  DWORD first = 333, second = static_cast<DWORD>(plain.size()) - first;
  ASSERT_TRUE(CryptEncrypt(s.key, 0, 0, 0, data.data(), &first, first));
  ASSERT_TRUE(CryptEncrypt(s.key, 0, 0, 0, data.data() + 333, &second, second));
  EXPECT_EQ(data, expected);
  // An empty call with the final flag ends the stream without enciphering anything.
  DWORD none = 0;
  ASSERT_TRUE(CryptEncrypt(s.key, 0, 1, 0, nullptr, &none, 0));

  // After the final call the keystream starts again: deciphering gives the plain text.
  DWORD all = static_cast<DWORD>(data.size());
  ASSERT_TRUE(CryptDecrypt(s.key, 0, 1, 0, data.data(), &all));
  EXPECT_EQ(data, plain);

  // Ten bytes of data in a buffer stated as five: the stated size counts, not the vector's real
  // one.
  DWORD tooLong = 10;
  EXPECT_FALSE(CryptEncrypt(s.key, 0, 0, 0, data.data(), &tooLong, 5));
  EXPECT_EQ(GetCryptError(), ERROR_MORE_DATA);
}

TEST(CryptoApi, BlockCiphersGiveKeysButDoNotEncipher) {
  for (ALG_ID algorithm : {CALG_RC2, CALG_3DES}) {
    Session s;
    ASSERT_TRUE(s.Derive("secret-pass", algorithm)) << algorithm;
    DWORD block = 0, length = sizeof block;
    ASSERT_TRUE(CryptGetKeyParam(s.key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&block), &length, 0));
    EXPECT_EQ(block, 64u);
    // One whole 64-bit block, so the length gives no cause for refusal.
    BYTE data[8] = {};
    DWORD n = 8;
    EXPECT_FALSE(CryptEncrypt(s.key, 0, 0, 0, data, &n, 8));
    EXPECT_EQ(GetCryptError(), NTE_BAD_ALGID);
    EXPECT_FALSE(CryptDecrypt(s.key, 0, 0, 0, data, &n));
    EXPECT_EQ(GetCryptError(), NTE_BAD_ALGID);
  }
  // The base provider has no 3DES, and MD5 is a hash, for which no cipher key can be derived.
  Session base(u"Microsoft Base Cryptographic Provider v1.0");
  EXPECT_FALSE(base.Derive("secret-pass", CALG_3DES));
  EXPECT_EQ(GetCryptError(), NTE_BAD_ALGID);
  Session md5;
  EXPECT_FALSE(md5.Derive("secret-pass", CALG_MD5));
}

TEST(CryptoApi, ShortRc4KeysAreSaltedWithZeros) {
  Session s(u"Microsoft Base Cryptographic Provider v1.0");
  ASSERT_TRUE(s.Derive("pw1234", CALG_RC4, 0));
  // Enciphering zeros gives the bare keystream, so the comparison depends on the key alone. This
  // provider's RC4 has 40 bits, hence the 5 hash bytes.
  std::vector<uint8_t> data(64, 0);
  DWORD n = 64;
  ASSERT_TRUE(CryptEncrypt(s.key, 0, 1, 0, data.data(), &n, 64));
  // Oracle: RC4 with the first 5 MD5 bytes and 11 zero bytes.
  auto md5 = oracle::Md5("pw1234");
  std::vector<uint8_t> key(md5.begin(), md5.begin() + 5);
  key.resize(16, 0);
  EXPECT_EQ(data, oracle::Rc4(key, std::vector<uint8_t>(64, 0)));
}

}  // namespace
