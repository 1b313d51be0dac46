#pragma once
// The tests' own oracle for files of the Windows providers: RC4 keyed with the 16 MD5 bytes
// of the narrow password, straight from OpenSSL (its legacy provider, in a library context
// of the test's own).
#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

std::vector<uint8_t> Md5(const std::string& data);
// RC4 over data as one keystream.
std::vector<uint8_t> Rc4(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data);
std::vector<uint8_t> Rc4Md5(const std::string& narrowPassword, const std::vector<uint8_t>& data);

}  // namespace oracle
