/*
 * Builds the enciphered files, test data and paths that the cipher tests compare against or feed
 * in. A whole file is a 1,024-byte head with masked names, key size and check block, followed by
 * the content. Both file builders encipher the head key to make that check block, which ties a
 * head to its password. The golden check turns bytes into hex text and back, and takes its folder
 * and its mode from environment variables.
 */
#include "CipherFixtures.h"

#include <random>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Rc4Oracle.h"
#include "ReferenceAes128m.h"

namespace fixture {

const uint8_t kHeadKey[8] = {0x5B, 0xC7, 0x21, 0x9E, 0x64, 0x0D, 0xF3, 0x38};

namespace {

// Bytes past the end of the name are masked as zeros, so the whole field is filled: at i = 9 an
// ended name gives 0 ^ 0xC7 ^ 9 = 0xCE. A name longer than the field is cut.
void PutField(std::vector<uint8_t>& head, size_t offset, size_t size, const std::string& name) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
    head[offset + i] = static_cast<uint8_t>(c ^ kHeadKey[i % 8] ^ (i % 256));
  }
}

}  // namespace

std::vector<uint8_t> Head(const std::string& provider, const std::string& algorithm, uint32_t keyBits,
                          const std::vector<uint8_t>& checkBlock, uint8_t format) {
  std::vector<uint8_t> head(1024, 0);
  // Format 8 has one more byte before the names, so the later offsets drop by one for other
  // formats: the key bits stand at 178 or at 177, low byte first.
  size_t base = format == 8 ? 0 : 1;
  head[0] = format;
  PutField(head, 2 - base, 150, provider);
  PutField(head, 152 - base, 26, algorithm);
  for (int i = 0; i < 4; ++i) head[178 - base + i] = static_cast<uint8_t>(keyBits >> (8 * i));
  std::copy(checkBlock.begin(), checkBlock.end(), head.begin() + static_cast<long>(182 - base));
  return head;
}

std::vector<uint8_t> OwnCipherFile(const std::u16string& password, const std::vector<uint8_t>& plain) {
  uint8_t key[16];
  ref::KeyFromWide(password.c_str(), key);
  ref::Aes128m cipher(key, 5);
  auto check = cipher.Encrypt(std::vector<uint8_t>(kHeadKey, kHeadKey + 8));
  auto file = Head("Pyrel Labs AES-128 Modified Cryptographic Provider", "AES-128M", 128, check);
  auto body = cipher.Encrypt(plain);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  // The standard fixes this generator's output, so taking the low byte directly gives the same
  // data with every library.
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

std::vector<uint8_t> Rc4File(const std::string& narrowPassword, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> stream(kHeadKey, kHeadKey + 8);
  stream.insert(stream.end(), plain.begin(), plain.end());
  // One keystream covers the head key and the content, so the content starts at keystream byte 8;
  // enciphering it separately would give other bytes.
  auto enciphered = oracle::Rc4Md5(narrowPassword, stream);
  auto file = Head("Microsoft Enhanced Cryptographic Provider v1.0", "RC4", 128,
                   std::vector<uint8_t>(enciphered.begin(), enciphered.begin() + 8));
  file.insert(file.end(), enciphered.begin() + 8, enciphered.end());
  return file;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
    if (i % 32 == 31 || i + 1 == bytes.size()) out.push_back('\n');
  }
  return out;
}

std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    // Line ends and other characters, capital hex digits included, are skipped without losing a
    // pending high digit.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

void ExpectGolden(const std::string& name, const std::vector<uint8_t>& expected) {
  const char* source = std::getenv("TM_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "TM_SOURCE_DIR is not set";
  std::string path = std::string(source) + "/tests/backup/golden/" + name;
  if (std::getenv("TM_WRITE_GOLDEN")) {
    std::ofstream(path) << ToHex(expected);
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(FromHex(text.str()), expected) << "golden file " << name;
}

std::string TestFolder(const std::string& name) {
  const char* home = std::getenv("TM_TEST_HOME");
  std::filesystem::path base = home ? home : std::filesystem::temp_directory_path() / "tm-backup-tests";
  auto folder = base / "cipher" / name;
  // Each test needs a name of its own, as an existing folder of the same name is removed here.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return std::filesystem::absolute(folder).string();
}

std::u16string WindowsPath(const std::string& hostPath) {
  std::u16string out = u"Z:";
  // The unsigned char keeps byte 0xE9 at U+00E9, where a signed char would widen to U+FFE9.
  for (char c : hostPath) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fixture
