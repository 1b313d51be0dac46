#pragma once
// Independent builders for the cipher tests: enciphered heads and files made from the
// format's description with the tests' own oracles (reference AES-128M, OpenSSL RC4 over
// MD5), golden files, and Windows-form paths of test folders.
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// The head's key table, as fixed for every enciphered file.
extern const uint8_t kHeadKey[8];

std::vector<uint8_t> Head(const std::string& provider, const std::string& algorithm, uint32_t keyBits,
                          const std::vector<uint8_t>& checkBlock, uint8_t format = 8);
// Whole enciphered files (head, then the content as one piece).
std::vector<uint8_t> OwnCipherFile(const std::u16string& password, const std::vector<uint8_t>& plain);
std::vector<uint8_t> Rc4File(const std::string& narrowPassword, const std::vector<uint8_t>& plain);

// Bytes of a seeded generator: incompressible, the same on every run.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// Hex text of bytes, 32 to a line; and back.
std::string ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& text);
// tests/backup/golden/<name>: compared with expected; written instead when TM_WRITE_GOLDEN is set.
void ExpectGolden(const std::string& name, const std::vector<uint8_t>& expected);

std::string TestFolder(const std::string& name);  // a fresh folder under the test's home
std::u16string WindowsPath(const std::string& hostPath);  // "/a/b" -> "Z:\a\b"
std::vector<uint8_t> ReadFile(const std::string& hostPath);
void WriteFile(const std::string& hostPath, const std::vector<uint8_t>& bytes);

}  // namespace fixture
