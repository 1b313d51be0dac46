// The cipher service: provider list, registrations and slots, heads (pinned by golden files
// made with the tests' own oracles), verification, and deciphering of whole files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CipherFixtures.h"
#include "Rc4Oracle.h"
#include "ReferenceAes128m.h"
#include "backup/CryptoProvider.h"
#include "platform/Text.h"

namespace {

// Splits a list of zero-terminated names that ends with an empty one: "A\0B\0\0" gives A from 0 to
// 1 and B from 2 to 3, then stops at 4, where a terminator stands at the start of an entry. Text
// after the last terminator is left out.
std::vector<std::u16string> Entries(const std::u16string& list) {
  std::vector<std::u16string> out;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(u'\0', start);
    if (end == std::u16string::npos || end == start) break;
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// 13 is odd, so the bytes run through all 256 values before they repeat: 1, 14, 27 and so on.
// Misplaced or swapped bytes therefore show up in comparisons.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + 1);
  return out;
}

// Gives each test a provider of its own, so slots start out free and no key is carried from one
// test to the next. The helpers follow the order the provider needs: Register fills a slot, Head
// makes the slot's head and with it the key, and EncipheredFile enciphers the content after that.
class CryptoProviderTest : public testing::Test {
 protected:
  // Registers a cipher of the table and answers its slot (0 on failure).
  ULONG Register(CipherAlgorithmId id, const std::u16string& password, HRESULT* result = nullptr) {
    CipherChoice choice;
    EXPECT_TRUE(LookUpCipherChoice(static_cast<ULONG>(id), &choice));
    info = CipherAlgorithmInfo{};
    info.providerName = choice.provider;
    info.algorithmName = choice.algorithm;
    info.keyBits = choice.keyBits;
    if (id == CipherAlgorithmId::Rc4) {
      info.algorithmId = plat::crypt::CALG_RC4;
      info.providerType = plat::crypt::PROV_RSA_FULL;
    } else if (id == CipherAlgorithmId::Aes128M) {
      info.algorithmId = kOwnAlgorithmId;
    }
    CipherRegistration registration;
    registration.password = password;
    registration.algorithm = &info;
    HRESULT hr = provider.RegisterCipher(&registration);
    if (result) *result = hr;
    // Zero can stand for failure because registrations are numbered from 1.
    return hr == BO_OK ? registration.slot : 0;
  }
  std::vector<uint8_t> Head(ULONG slot) {
    // The filling of 0xEE reveals bytes that the provider leaves unwritten, as the unused part of
    // a head is expected to be zero.
    std::vector<uint8_t> head(1024, 0xEE);
    ULONG size = 1024;
    EXPECT_EQ(provider.MakeHeaderForSlot(slot, head.data(), &size), BO_OK);
    EXPECT_EQ(size, 1024u);
    return head;
  }
  std::vector<uint8_t> EncipheredFile(ULONG slot, const std::vector<uint8_t>& plain) {
    // The head must come first: it creates the key, and with RC4 it uses up 8 keystream bytes, so
    // the content goes on at byte 8 as in the independently built file.
    auto file = Head(slot);
    auto body = plain;
    ULONG length = static_cast<ULONG>(body.size());
    EXPECT_EQ(provider.EncryptWithSlot(slot, body.data(), &length, length, true), BO_OK);
    file.insert(file.end(), body.begin(), body.end());
    return file;
  }

  CCryptoProvider provider;
  CipherAlgorithmInfo info;
};

TEST_F(CryptoProviderTest, ProviderListStartsWithTheOwnProvider) {
  std::u16string list;
  ASSERT_EQ(provider.GetProviderList(&list), BO_OK);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.substr(list.size() - 2), std::u16string(2, u'\0'));
  // Of the Windows providers only the enhanced one is listed, with its key size added to the name.
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{std::u16string(kOwnProviderName),
                                                        u"Microsoft Enhanced Cryptographic Provider v1.0 (128 bit)"}));

  CCryptoProvider noLibrary(false, false);
  EXPECT_EQ(noLibrary.GetProviderList(&list), CRYPT_E_NOLIBRARY);
  EXPECT_TRUE(list.empty());

  // Without enumeration the list falls back to one plain name: neither the own provider nor a key
  // size is given.
  CCryptoProvider noEnumeration(true, false);
  ASSERT_EQ(noEnumeration.GetProviderList(&list), BO_OK);
  EXPECT_EQ(Entries(list), std::vector<std::u16string>{u"Microsoft Strong Cryptographic Provider"});
}

TEST_F(CryptoProviderTest, RegistrationChecksPasswordAndTakesFreeSlots) {
  HRESULT hr = BO_OK;
  // Five characters are one too few, as the six of the third registration are accepted.
  EXPECT_EQ(Register(CipherAlgorithmId::Aes128M, u"12345", &hr), 0u);
  EXPECT_EQ(hr, CRYPT_E_BADPASSWORD);
  EXPECT_EQ(Register(CipherAlgorithmId::Aes128M, u"", &hr), 0u);
  EXPECT_EQ(hr, CRYPT_E_BADPASSWORD);
  EXPECT_EQ(Register(CipherAlgorithmId::Aes128M, u"123456"), 1u);
  EXPECT_EQ(provider.CurrentSlot(), 1);
  // Keys of the Windows providers hash the narrow form: text it cannot hold is refused.
  EXPECT_EQ(Register(CipherAlgorithmId::Rc4, u"pass\u4e16word", &hr), 0u);
  EXPECT_EQ(hr, CRYPT_E_BADPASSWORD);
  // The accented letter and the euro sign have a narrow form, so this password is accepted. The
  // own cipher works from the wide characters and also takes the password that RC4 refused.
  EXPECT_EQ(Register(CipherAlgorithmId::Rc4, u"pass\u00e9word\u20ac"), 2u);
  EXPECT_EQ(Register(CipherAlgorithmId::Aes128M, u"pass\u4e16word"), 3u);
  for (ULONG expected = 4; expected < CCryptoProvider::kSlotCount; ++expected) {
    ASSERT_EQ(Register(CipherAlgorithmId::Aes128M, u"another"), expected);
  }
  // Every slot from 1 up is taken now. Once slot 50 is given back, no slot is current, and the
  // next registration lands in the freed one.
  EXPECT_EQ(Register(CipherAlgorithmId::Aes128M, u"another", &hr), 0u);
  EXPECT_EQ(hr, CRYPT_E_NOFREESLOT);
  EXPECT_EQ(provider.UnregisterCipher(50), BO_OK);
  EXPECT_EQ(provider.CurrentSlot(), -1);
  EXPECT_EQ(Register(CipherAlgorithmId::Aes128M, u"another"), 50u);
  EXPECT_EQ(provider.UnregisterCipher(100), CRYPT_E_NOFREESLOT);
  EXPECT_EQ(provider.UnregisterCipher(101), CRYPT_E_BADSLOT);
  EXPECT_EQ(provider.SelectSlot(0), CRYPT_E_NOCURRENTSLOT);
  EXPECT_EQ(provider.SelectSlot(7), BO_OK);
  EXPECT_EQ(provider.CurrentSlot(), 7);
}

TEST_F(CryptoProviderTest, EncipheringNeedsACurrentSlotWithAKey) {
  BYTE data[5] = {1, 2, 3, 4, 5};
  ULONG length = 5;
  EXPECT_EQ(provider.Encrypt(data, &length, 5, false), CRYPT_E_NOCURRENTSLOT);
  // Registering makes the slot current but derives no key; making the head does. The refused calls
  // must leave the data untouched, since the result is compared with enciphering the bytes 1 to 5.
  ULONG slot = Register(CipherAlgorithmId::Aes128M, u"secret-one");
  EXPECT_EQ(provider.Encrypt(data, &length, 5, false), CRYPT_E_NOKEY);
  Head(slot);
  EXPECT_EQ(provider.Encrypt(data, &length, 5, false), BO_OK);
  EXPECT_EQ(length, 5u);  // the own cipher keeps any length
  uint8_t key[16];
  ref::KeyFromWide(u"secret-one", key);
  // A fresh reference object gives the same bytes, so the own cipher carries no state over from
  // the check block in the head.
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), ref::Aes128m(key, 5).Encrypt({1, 2, 3, 4, 5}));
  EXPECT_EQ(provider.EncryptWithSlot(40, data, &length, 5, false), CRYPT_E_BADSLOT);
}

TEST_F(CryptoProviderTest, OwnCipherHeadAndFileMatchTheIndependentForm) {
  ULONG slot = Register(CipherAlgorithmId::Aes128M, u"golden-pass");
  auto plain = Pattern(100);
  auto file = EncipheredFile(slot, plain);
  auto expected = fixture::OwnCipherFile(u"golden-pass", plain);
  EXPECT_EQ(file, expected);
  // The independently built bytes are stored, not the provider's, so a newly written golden file
  // cannot take over an error of the provider.
  fixture::ExpectGolden("own-cipher-file.hex", expected);
}

TEST_F(CryptoProviderTest, Rc4HeadAndFileMatchTheIndependentForm) {
  ULONG slot = Register(CipherAlgorithmId::Rc4, u"golden-pass");
  auto plain = Pattern(300);
  auto file = EncipheredFile(slot, plain);
  auto expected = fixture::Rc4File("golden-pass", plain);
  EXPECT_EQ(file, expected);
  fixture::ExpectGolden("rc4-file.hex", expected);
}

TEST_F(CryptoProviderTest, HeadNeedsRoomAndARegistration) {
  std::vector<uint8_t> head(1024);
  ULONG size = 1000;
  // The size is checked before the slot: slot 1 is not registered, but the short buffer is
  // reported first, along with the needed size.
  EXPECT_EQ(provider.MakeHeaderForSlot(1, head.data(), &size), CRYPT_E_LENGTH);
  EXPECT_EQ(size, 1024u);
  size = 1024;
  EXPECT_EQ(provider.MakeHeaderForSlot(1, head.data(), &size), CRYPT_E_BADSLOT);
  EXPECT_EQ(provider.MakeHeader(head.data(), &size), CRYPT_E_NOCURRENTSLOT);
}

TEST_F(CryptoProviderTest, OwnCipherSlotsKeepTheirOwnKeys) {
  // Unregistering one own-cipher slot must not reset the key of another.
  ULONG a = Register(CipherAlgorithmId::Aes128M, u"first-password");
  ULONG b = Register(CipherAlgorithmId::Aes128M, u"second-password");
  Head(a);
  // The second head is made after the first, so a key shared between the slots would now be the
  // second one.
  Head(b);
  ASSERT_EQ(provider.UnregisterCipher(b), BO_OK);
  auto data = Pattern(40);
  ULONG length = 40;
  ASSERT_EQ(provider.EncryptWithSlot(a, data.data(), &length, 40, false), BO_OK);
  uint8_t key[16];
  ref::KeyFromWide(u"first-password", key);
  EXPECT_EQ(data, ref::Aes128m(key, 5).Encrypt(Pattern(40)));
}

TEST_F(CryptoProviderTest, VerifyingReadsHeadsOfBothFormats) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    std::u16string password;
    HRESULT expected;
  };
  uint8_t key[16];
  ref::KeyFromWide(u"right-pass", key);
  auto ownCheck = ref::Aes128m(key, 5).Encrypt(std::vector<uint8_t>(fixture::kHeadKey, fixture::kHeadKey + 8));
  const std::string own = "Pyrel Labs AES-128 Modified Cryptographic Provider";
  // Empty content leaves just the 1,024-byte head, whose check block is enciphered with keystream
  // bytes 0 to 7.
  auto rc4 = fixture::Rc4File("right-pass", {});
  std::vector<Case> cases = {
      {"own, format 8", fixture::Head(own, "AES-128M", 128, ownCheck, 8), u"right-pass", 0},
      {"own, format 0", fixture::Head(own, "AES-128M", 128, ownCheck, 0), u"right-pass", 0},
      {"own, wrong password", fixture::Head(own, "AES-128M", 128, ownCheck, 8), u"wrong-pass", CRYPT_E_WRONGPASSWORD},
      {"format 7", fixture::Head(own, "AES-128M", 128, ownCheck, 7), u"right-pass", CRYPT_E_HEADFORMAT},
      {"rc4", rc4, u"right-pass", 0},
      {"rc4, wrong password", rc4, u"Right-pass", CRYPT_E_WRONGPASSWORD},
      {"rc4, password without a narrow form", rc4, u"right-pass\u4e16", CRYPT_E_KEYDERIVATION},
      // The own provider with values it does not have: the search ends.
      {"own, other algorithm", fixture::Head(own, "AES-256", 128, ownCheck, 8), u"right-pass", CRYPT_E_BADSLOT},
      {"own, other key bits", fixture::Head(own, "AES-128M", 256, ownCheck, 8), u"right-pass", CRYPT_E_BADSLOT},
      {"unknown provider", fixture::Head("Contoso Provider", "RC4", 128, ownCheck, 8), u"right-pass",
       CRYPT_E_BADSLOT},
      {"rc4 at 40 bits", fixture::Head("Microsoft Enhanced Cryptographic Provider v1.0", "RC4", 40, ownCheck, 8),
       u"right-pass", CRYPT_E_BADSLOT},
  };
  // All rows use the same provider, so refused heads stand between accepted ones and a result must
  // not depend on the row before.
  for (const auto& tc : cases) {
    ULONG size = static_cast<ULONG>(tc.head.size());
    CipherAlgorithmInfo out;
    EXPECT_EQ(provider.VerifyHeader(tc.password, tc.head.data(), &size, &out), tc.expected) << tc.name;
    if (tc.expected == BO_OK) {
      EXPECT_EQ(out.keyBits, 128u) << tc.name;
      EXPECT_TRUE(out.algorithmName == u"AES-128M" || out.algorithmName == u"RC4") << tc.name;
    }
  }
  EXPECT_TRUE(provider.Ready());

  auto head = fixture::Head(own, "AES-128M", 128, ownCheck, 8);
  ULONG size = 1024;
  CipherAlgorithmInfo tooSmall;
  // The provider's name does not fit into 10 characters, which fails the call in spite of the
  // right password.
  tooSmall.providerNameCapacity = 10;
  EXPECT_EQ(provider.VerifyHeader(u"right-pass", head.data(), &size, &tooSmall), E_INVALIDARG);
  size = 1023;
  EXPECT_EQ(provider.VerifyHeader(u"right-pass", head.data(), &size, nullptr), CRYPT_E_LENGTH);
}

TEST_F(CryptoProviderTest, QueriesDoNotDisturbDeciphering) {
  auto plain = Pattern(64);
  auto file = fixture::Rc4File("stream-pass", plain);
  ULONG size = 1024;
  // Verifying uses up the keystream of the check block and leaves it at byte 8, exactly where the
  // content begins. No registration is needed for reading.
  ASSERT_EQ(provider.VerifyHeader(u"stream-pass", file.data(), &size, nullptr), BO_OK);
  // An algorithm query between the head and the data leaves slot 0's key stream alone.
  CipherAlgorithmInfo query;
  query.providerName = kEnhancedProviderName;
  EXPECT_EQ(provider.DescribeAlgorithm(&query, false, true), BO_OK);
  EXPECT_EQ(query.algorithmName, u"RC2");
  std::vector<uint8_t> body(file.begin() + 1024, file.end());
  ULONG length = static_cast<ULONG>(body.size());
  ASSERT_EQ(provider.Decrypt(body.data(), &length, true), BO_OK);
  EXPECT_EQ(body, plain);
}

TEST_F(CryptoProviderTest, DescribingWalksTheDataCiphers) {
  CipherAlgorithmInfo query;
  query.providerName = kEnhancedProviderName;
  std::vector<std::u16string> names;
  // A new query starts at the first algorithm; clearing its flag moves on. Any result other than
  // BO_OK ends the walk, and the list compared below also shows that hashes are left out.
  for (HRESULT hr = provider.DescribeAlgorithm(&query, false, false); hr == BO_OK;
       hr = provider.DescribeAlgorithm(&query, false, false)) {
    names.push_back(query.algorithmName);
    EXPECT_EQ(query.hashAlgorithm, plat::crypt::CALG_MD5);
    query.first = false;
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"RC2", u"RC4", u"DES", u"3DES TWO KEY", u"3DES"}));

  CipherAlgorithmInfo own;
  own.providerName = kOwnProviderName;
  // The capacity counts the terminator, so 4 leaves room for 3 characters and AES-128M is cut to
  // AES instead of being refused.
  own.algorithmNameCapacity = 4;
  ASSERT_EQ(provider.DescribeAlgorithm(&own, true, false), BO_OK);
  EXPECT_EQ(own.algorithmName, u"AES");
  EXPECT_EQ(own.algorithmId, kOwnAlgorithmId);
  EXPECT_EQ(own.providerType, kOwnProviderType);
  own.first = false;
  // The own provider has a single algorithm, so the second query ends the walk with this code.
  EXPECT_EQ(provider.DescribeAlgorithm(&own, true, true), BO_E_BUSY);
}

TEST_F(CryptoProviderTest, StepsGoToTheDebuggerOutput) {
  std::u16string output;
  provider.SetDebugSink([&](std::u16string_view line) { output += line; });
  ULONG slot = Register(CipherAlgorithmId::Rc4, u"debug-pass");
  Head(slot);
  for (const char16_t* line : {u"A cryptographic provider has been acquired. \n", u"A hash object has been created. \n",
                               u"The password has been added to the hash. \n",
                               u"An encryption key is derived from the password hash. \n"}) {
    EXPECT_NE(output.find(line), std::u16string::npos) << plat::Utf16ToUtf8(line);
  }
  // Emptied so that the error text can only come from the next call.
  output.clear();
  ULONG type = plat::crypt::PROV_RSA_FULL;
  EXPECT_EQ(provider.AcquireContext(u"Contoso Provider", &type, 5), CRYPT_E_NOCONTEXT);
  EXPECT_NE(output.find(u"\nError during CryptAcquireContext!\n"), std::u16string::npos);
}

// Adds a folder named after the running test and emptied before it starts, so the files of
// different tests stay apart.
class DecryptFileTest : public CryptoProviderTest {
 protected:
  void SetUp() override {
    folder = fixture::TestFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string folder;
};

TEST_F(DecryptFileTest, ChecksThePasswordBeforeWriting) {
  const std::string source = folder + "/LAYOUT.$cr";
  const std::string target = folder + "/LAYOUT.kfl";
  auto plain = Bytes("layout text of some length, more than one block");
  fixture::WriteFile(source, fixture::OwnCipherFile(u"layout-pass", plain));
  const std::u16string destination = fixture::WindowsPath(target);

  // Without a destination the call only checks the password and writes nothing.
  EXPECT_EQ(provider.DecryptFile(u"layout-pass", fixture::WindowsPath(source), nullptr), BO_OK);
  EXPECT_FALSE(std::filesystem::exists(target));

  // The file call answers CRYPT_E_DECRYPT here, where VerifyHeader has a code of its own for a
  // wrong password.
  EXPECT_EQ(provider.DecryptFile(u"wrong-pass", fixture::WindowsPath(source), &destination), CRYPT_E_DECRYPT);
  EXPECT_FALSE(std::filesystem::exists(target));

  EXPECT_EQ(provider.DecryptFile(u"layout-pass", fixture::WindowsPath(source), &destination), BO_OK);
  EXPECT_EQ(fixture::ReadFile(target), plain);
  // The deciphered file must be closed to group and others: no permission bit of theirs may be
  // set.
  auto perms = std::filesystem::status(target).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // A target from before has to survive a wrong password, so its content must not be touched until
  // the head is verified.
  fixture::WriteFile(target, Bytes("old content"));
  EXPECT_EQ(provider.DecryptFile(u"wrong-pass", fixture::WindowsPath(source), &destination), CRYPT_E_DECRYPT);
  EXPECT_EQ(fixture::ReadFile(target), Bytes("old content"));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

TEST_F(DecryptFileTest, RefusesShortAndMissingFiles) {
  const std::u16string destination = fixture::WindowsPath(folder + "/out");
  // One byte short of a head, though the first byte is a format that can be read.
  fixture::WriteFile(folder + "/short", std::vector<uint8_t>(1023, 8));
  EXPECT_EQ(provider.DecryptFile(u"whatever", fixture::WindowsPath(folder + "/short"), &destination),
            CRYPT_E_DECRYPT);
  EXPECT_EQ(provider.DecryptFile(u"whatever", fixture::WindowsPath(folder + "/missing"), &destination),
            CRYPT_E_DECRYPT);
  EXPECT_FALSE(std::filesystem::exists(folder + "/out"));
}

TEST_F(DecryptFileTest, DeciphersLargeFilesOfBothCiphers) {
  auto plain = Pattern(10000 + 7);  // several pieces and a short tail
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"own", fixture::OwnCipherFile(u"big-file-pass", plain)},
      {"rc4", fixture::Rc4File("big-file-pass", plain)},
  };
  for (const auto& tc : cases) {
    const std::string source = folder + "/" + tc.name + ".$cr";
    // The fixtures encipher the content in one piece, so deciphering in pieces must keep the RC4
    // keystream running and must cut the own cipher's data where both ways agree.
    fixture::WriteFile(source, tc.file);
    const std::u16string destination = fixture::WindowsPath(folder + "/" + tc.name);
    ASSERT_EQ(provider.DecryptFile(u"big-file-pass", fixture::WindowsPath(source), &destination), BO_OK) << tc.name;
    EXPECT_EQ(fixture::ReadFile(folder + "/" + tc.name), plain) << tc.name;
  }
}

TEST_F(DecryptFileTest, StreamFilesDecipherTheirPlainLengthOnly) {
  // Written through the data stream: head, data, zero bytes up to the data length + 1,280.
  auto plain = Pattern(100);
  auto file = fixture::OwnCipherFile(u"stream-pass", plain);
  // The file grows from 1124 to 1380 bytes, as the raise is 1,280. Stream form takes that off
  // again: 1380 - 1280 = 100 bytes of data.
  file.resize(plain.size() + kStreamSizeRaise, 0);
  fixture::WriteFile(folder + "/stream.$cr", file);
  const std::u16string destination = fixture::WindowsPath(folder + "/stream");
  ASSERT_EQ(provider.DecryptFile(u"stream-pass", fixture::WindowsPath(folder + "/stream.$cr"), &destination,
                                 CipherFileForm::Stream),
            0u);
  EXPECT_EQ(fixture::ReadFile(folder + "/stream"), plain);

  std::vector<uint8_t> inMemory;
  ASSERT_EQ(provider.DecryptBuffer(u"stream-pass", file, &inMemory, CipherFileForm::Stream), BO_OK);
  EXPECT_EQ(inMemory, plain);
  // Whole form takes everything after the head as content, 1380 - 1024 = 356 bytes, so the 256
  // zero bytes are deciphered too. Only the size is compared, and the former result in the vector
  // is replaced.
  ASSERT_EQ(provider.DecryptBuffer(u"stream-pass", file, &inMemory, CipherFileForm::Whole), BO_OK);
  EXPECT_EQ(inMemory.size(), plain.size() + 256);
}

}  // namespace
